#pragma once
// The Windows tests' stand-ins for the server task, run under Wine: a program folder with copies of
// standin_download.exe as the download programs, the 7z archives they "download" (written here,
// with the list of their SHA-256 beside the program;
// holding service and user scripts that record how they were called) and a credentials file, in a
// temporary folder that PROGRAMFILES, TEMP and the program's own variables point at.
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <archive.h>
#include <archive_entry.h>

#include <memory>
#include <utility>
#include <vector>

#include "support/EnvGuard.h"
#include "support/JobLogLines.h"

namespace bvdtest {

inline QString native(const QString& path) { return QDir::toNativeSeparators(path); }

inline QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The lines of a text file with CR LF line ends.
inline QStringList crlfLines(const QString& path) {
    QStringList out = QString::fromUtf8(readAll(path)).split("\r\n");
    if (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out;
}

// A job log file's own lines: without the header and the times of the step titles.
inline QStringList logBodyLines(const QString& path) {
    QStringList out =
        QString::fromStdString(bvdtest::withoutHeaderAndTimes(readAll(path).toStdString())).split("\r\n");
    if (!out.isEmpty() && out.back().isEmpty()) out.removeLast();
    return out;
}

inline bool writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(data) == data.size();
}

// A script that appends its name, its arguments and its working folder to the calls file
// (BVDTEST_CALLS).
inline QByteArray recordingScript(const char* name) {
    return QByteArray("@echo off\r\necho ") + name + " [%*] %CD%>>\"%BVDTEST_CALLS%\"\r\n";
}

struct ArchiveEntry {
    QString name;  // '/' between folders
    QByteArray data;
};

// The configuration archive's service and user scripts, each recording its calls.
inline QList<ArchiveEntry> recordingServiceScripts() {
    return {{"install_service.bat", recordingScript("install_service")},
            {"uninstall_service.bat", recordingScript("uninstall_service")},
            {"user_add.bat", recordingScript("user_add")},
            {"user_add.txt", "BVQKOLT8\r\n"},
            {"user_alter.bat", recordingScript("user_alter")},
            {"user_alter.txt", "BVQKOLT8\r\n"}};
}

inline bool writeArchive(const QString& path, const QList<ArchiveEntry>& entries) {
    archive* a = archive_write_new();
    archive_write_set_format_7zip(a);
    const QString file = native(path);
    bool ok = archive_write_open_filename_w(a, reinterpret_cast<const wchar_t*>(file.utf16())) == ARCHIVE_OK;
    for (const ArchiveEntry& e : entries) {
        if (!ok) break;
        archive_entry* entry = archive_entry_new();
        // Wide names: libarchive's writer would read a narrow name in the ANSI code page here.
        archive_entry_copy_pathname_w(entry, reinterpret_cast<const wchar_t*>(e.name.utf16()));
        archive_entry_set_filetype(entry, AE_IFREG);
        archive_entry_set_perm(entry, 0644);
        archive_entry_set_size(entry, e.data.size());
        ok = archive_write_header(a, entry) == ARCHIVE_OK &&
             archive_write_data(a, e.data.constData(), static_cast<size_t>(e.data.size())) == e.data.size();
        archive_entry_free(entry);
    }
    ok = archive_write_close(a) == ARCHIVE_OK && ok;
    archive_write_free(a);
    return ok;
}

// The stand-in program folder and its environment, for one test; the variables come back and the
// folder goes when it ends.
class StandInFolder {
public:
    QTemporaryDir tmp;
    QString root;          // the temporary folder (Qt's separators)
    QString prog;          // the program folder, native, ending with '\'
    QString programFiles;  // PROGRAMFILES, native
    QString temp;          // TEMP, native
    QString calls;         // the file the recording scripts append to, native

    // Makes the folder with these archives as Firebird_50_Win64.zip and ArqConfFB_50.zip; the
    // reason when something could not be made, else empty.
    QString prepare(const QList<ArchiveEntry>& serverArchive, const QList<ArchiveEntry>& confArchive) {
        if (!tmp.isValid()) return "no temporary folder";
        const QDir dir(tmp.path());
        root = tmp.path();
        for (const char* d : {"prog/store", "pf", "temp"})
            if (!dir.mkpath(d)) return QString("mkpath ") + d;
        prog = native(dir.filePath("prog")) + "\\";
        programFiles = native(dir.filePath("pf"));
        temp = native(dir.filePath("temp"));
        calls = native(dir.filePath("calls.txt"));
        const QString standin = QCoreApplication::applicationDirPath() + "/standin_download.exe";
        if (!QFile::exists(standin)) return standin + " is missing";
        for (const char* name : {"Download_Firebird_50_x64.exe", "Download_ArqConfFB_50.exe"})
            if (!QFile::copy(standin, prog + name)) return QString("copy ") + name;
        // Only their presence is checked; extraction goes through the linked extractor.
        for (const char* name : {"7z.dll", "7za.dll"})
            if (!writeFile(prog + name, {})) return name;
        if (!writeArchive(prog + "store\\Firebird_50_Win64.zip", serverArchive)) return "Firebird_50_Win64.zip";
        if (!writeArchive(prog + "store\\ArqConfFB_50.zip", confArchive)) return "ArqConfFB_50.zip";
        // The vendor's list of their SHA-256, as sha256sum writes it.
        QByteArray manifest;
        for (const char* name : {"Firebird_50_Win64.zip", "ArqConfFB_50.zip"}) {
            QFile f(prog + "store\\" + name);
            if (!f.open(QIODevice::ReadOnly)) return name;
            manifest += QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256).toHex() + "  " + name + "\r\n";
        }
        if (!writeFile(prog + "BvdInstFB_50_archives.sha256", manifest)) return "BvdInstFB_50_archives.sha256";
        // Credentials are there, so the users step gets as far as the client library.
        const QString credentials = native(dir.filePath("credentials.ini"));
        if (!writeFile(credentials, "[ServerCredentials]\r\nSYSDBA=s1\r\nBVQKOLT8=s2\r\nBVQZUD=s3\r\nBVQMEK=s4\r\n"
                                    "BVQJYD=s5\r\nBVQANEXOS=s6\r\n"))
            return "credentials.ini";
        for (const auto& [name, value] : {std::pair{"BVDINST_CREDENTIALS", credentials},
                                          std::pair{"BVDINST_PROGRAM_FOLDER", prog},
                                          std::pair{"PROGRAMFILES", programFiles}, std::pair{"TEMP", temp},
                                          std::pair{"BVDTEST_CALLS", calls}})
            setEnv(name, value);
        return {};
    }

    // Sets a variable until the end of the test.
    void setEnv(const char* name, const QString& value) {
        env_.push_back(std::make_unique<EnvGuard>(name, value.toStdString()));
    }

private:
    std::vector<std::unique_ptr<EnvGuard>> env_;
};

}  // namespace bvdtest
