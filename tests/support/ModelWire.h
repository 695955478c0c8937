// What the monitor must receive for given model inputs, as the engine tests expect it.
#pragma once

#include <QList>

#include <iterator>

#include "ColourModel.h"

/// The nine values of the matrix write for sensor R, G, B and luminance (White stays at 200).
inline QList<int> modelWire(double r, double g, double b, double luminance)
{
    double m[3][3];
    tintora::ColourMatrixFor(r, g, b, 200, luminance, m);
    unsigned short wire[9];
    tintora::MatrixWireValues(m, 1024.0, wire);
    return QList<int>(std::begin(wire), std::end(wire));
}
