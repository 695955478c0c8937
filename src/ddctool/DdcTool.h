// tintora-ddc: the diagnostic command line over the monitor link, callable from tests.
#pragma once

#include <QString>
#include <QStringList>

class QTextStream;

namespace tintora {

/// Exit statuses of the tool.
enum DdcToolStatus
{
    DdcToolOk = 0,
    DdcToolFailed = 1, // no supported display, or a transfer failed
    DdcToolBadArguments = 2
};

/// Runs one command (arguments without the program name); writes results to out and problems
/// to err. logPath is where the helper library writes its DDC/CI log. Needs a QCoreApplication
/// for the pauses between transfers.
int runDdcTool(const QStringList& arguments, const QString& logPath, QTextStream& out,
               QTextStream& err);

} // namespace tintora
