// The program's own state folder, and its files reached without ever following a link.
#pragma once

#include "RegularFile.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace tintora::platform {

/**
 * A folder the program keeps its own files in (the light history). Opened only when it is this
 * user's and no other user can write it; it is then made 0700. Every file is reached relative
 * to the opened folder and never through a symbolic link: a link where a file belongs is read
 * as "not a regular file" and replaced (not followed) when the file is written, so nobody who
 * can plant a link makes the program write elsewhere.
 */
class StateFolder
{
public:
    enum class Open
    {
        ExistingOnly, ///< a missing folder is not made (isOpen() false, error empty)
        MakeMissing   ///< missing folders are made 0700
    };
    StateFolder(const QString& path, Open open);
    ~StateFolder();
    StateFolder(const StateFolder&) = delete;
    StateFolder& operator=(const StateFolder&) = delete;

    bool isOpen() const { return m_fd >= 0; }
    /// Why the folder was refused or could not be opened; empty when it is open or missing.
    const QString& error() const { return m_error; }
    const QString& path() const { return m_path; }
    /// True when the folder is there but is not a private folder of this user's (another
    /// user's, writable by others, a link): refused, not merely missing or not made.
    bool refused() const { return m_refused; }

    /// The names in the folder (no . and ..).
    QStringList names() const;
    /// Reads at most maxBytes of the regular file name (a link, FIFO or folder is NotRegular).
    FileRead read(const QString& name, qint64 maxBytes, QByteArray* bytes,
                  QString* error = nullptr) const;
    /// Writes bytes to a new file beside name (name.XXXXXX, 0600), syncs it and renames it over
    /// name, then syncs the folder. On failure nothing is left behind and name is untouched.
    bool replace(const QString& name, const QByteArray& bytes, QString* error = nullptr) const;
    /// Renames from to the first free name of candidates (never replacing anything); the name
    /// taken, or empty with the reason in error.
    QString renameToFree(const QString& from, const QStringList& candidates,
                         QString* error = nullptr) const;
    /// Removes the entry name (a link itself, never its target); true when it is gone.
    bool remove(const QString& name) const;
    /// Makes the regular file name 0600 when group or others may read it (not through a link).
    void makeFilePrivate(const QString& name) const;
    /// True when something (a link too) is at name.
    bool exists(const QString& name) const;

private:
    QString m_path;
    QString m_error;
    int m_fd = -1;
    bool m_refused = false;
};

} // namespace tintora::platform
