// Entry point of tintora-ddc: the DDC/CI log goes where the program's goes.
#include "DdcTool.h"
#include "Platform.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    return tintora::runDdcTool(arguments, tintora::platform::ddcLogPath(), out, err);
}
