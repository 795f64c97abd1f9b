#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>

class NSError;

/// An application as the freedesktop menu describes it: a ".desktop" entry file. Its id is
/// its path below an applications folder with "/" written "-" ("vendor/app.desktop" →
/// "vendor-app.desktop"); the first folder in precedence order that holds an id wins.
///
/// Running one never involves a shell: Exec is split into arguments by the entry format's
/// quoting rules and its field codes are replaced by whole arguments, so a file name with
/// spaces, quotes, ";" or "$(…)" arrives as one argument, untouched.
class DesktopEntry {
public:
    /// Reads and checks an entry file. nullopt with an error (NSFileReadNoSuchFileError for a
    /// missing file, NSFileReadCorruptFileError for the rest) when it lacks the
    /// "[Desktop Entry]" group, is not Type=Application, has no Exec, or its Exec does not
    /// parse (an unclosed quote, a stray escape, an unknown field code).
    static std::optional<DesktopEntry> entryAtPath(const QString& path, NSError* error = nullptr);

    /// The applications folders, highest precedence first: $XDG_DATA_HOME/applications, then
    /// each of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) with "/applications".
    static QStringList applicationDirectories();
    /// The file of an entry id, empty when no folder holds it.
    static QString pathForEntryId(const QString& id);
    /// Every usable entry (not Hidden, TryExec found), each id once, by folder precedence and
    /// then id. Unreadable entries are skipped with a log line.
    static QList<DesktopEntry> allEntries();

    const QString& path() const { return m_path; }
    const QString& id() const { return m_id; }
    /// Name in the user's language (Name[ll_CC], Name[ll], Name), else the id without ".desktop".
    const QString& name() const { return m_name; }
    const QStringList& mimeTypes() const { return m_mimeTypes; }
    /// The menu categories ("Categories"), e.g. "System;FileManager;".
    const QStringList& categories() const { return m_categories; }
    bool isHidden() const { return m_hidden; }
    bool noDisplay() const { return m_noDisplay; }
    /// The program named by TryExec (or Exec) can be found.
    bool isRunnable() const;

    /// The argument lists to start for `urls`: one list when Exec takes a list (%F, %U) or
    /// no file at all, one per URL when it takes one (%f, %u). %f and %F take local paths
    /// (other URLs are left out, as the entry cannot read them), %u and %U URLs; %i, %c and
    /// %k expand to the icon, the name and the entry's path; %% is "%"; deprecated codes
    /// vanish. Empty with an error for an Exec that does not parse.
    QList<QStringList> commandLines(const QList<QUrl>& urls, NSError* error = nullptr) const;
    /// Starts each command line detached in the entry's Path (or the current folder); true
    /// when all started. Nothing starts when the program cannot be found.
    bool launch(const QList<QUrl>& urls, NSError* error = nullptr) const;

    /// Exec split into arguments by the quoting rules (double quotes; inside them "\" escapes
    /// `"`, "`", "$" and "\"), the general escapes already resolved. False with the reason.
    static bool splitExec(const QString& exec, QStringList* arguments, QString* reason);

private:
    QString m_path;
    QString m_id;
    QString m_name;
    QString m_exec;
    QString m_tryExec;
    QString m_icon;
    QString m_workingDirectory;
    QStringList m_mimeTypes;
    QStringList m_categories;
    QStringList m_arguments; // Exec, split
    bool m_hidden = false;
    bool m_noDisplay = false;
};
