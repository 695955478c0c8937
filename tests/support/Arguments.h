// A command line as main() gets it, for the tests of what reads one.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <vector>

namespace tintora::test {

/// argv as main() gets it ("tintora" first), with the null that ends it.
struct Arguments
{
    explicit Arguments(const QStringList& list)
    {
        storage << QByteArray("tintora");
        for (const QString& arg : list)
            storage << arg.toUtf8();
        for (QByteArray& arg : storage)
            pointers.push_back(arg.data());
        pointers.push_back(nullptr);
        argc = int(storage.size());
    }
    /// What is left after the program's name, as the reader left argc and argv.
    QStringList rest() const
    {
        QStringList left;
        for (int i = 1; i < argc; ++i)
            left << QString::fromUtf8(pointers[std::size_t(i)]);
        return left;
    }
    QList<QByteArray> storage;
    std::vector<char*> pointers;
    int argc = 0;
};

} // namespace tintora::test
