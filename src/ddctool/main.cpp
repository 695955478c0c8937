// Entry point of tintora-ddc: the DDC/CI log goes to the program folder, like the program's.
#include "DdcTool.h"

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
    const QString logPath = QCoreApplication::applicationDirPath() + "/IIC_Log.txt";
    return tintora::runDdcTool(arguments, logPath, out, err);
}
