#pragma once
// Unpacking of the 7z archives of the installation (server files, configuration files and scripts)
// with progress events. Data is streamed block by block to disk, so memory stays flat whatever the
// size of the archive.
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>

#include "common/Files.h"

namespace bvd {

class SevenZipArchive {
public:
    // Raised when the writing of one file begins: full destination path, unpacked size.
    std::function<void(const std::string& fileName, int64_t fileSize)> onExtractFile;
    // Raised once before data flows: total number of bytes to unpack.
    std::function<void(int64_t maxProgress)> onPreProgress;
    // Raised while data is written: bytes unpacked so far of the whole archive and of the file.
    std::function<void(const std::string& fileName, int64_t filePosArc, int64_t filePosFile)> onProgress;

    std::string extrBaseDir;  // destination folder
    std::string szFileName;   // archive path
    // The archive already open (checked through this handle): read through it, never opened again
    // by name. Without it, szFileName is opened once for the whole extraction.
    const RegularFile* source = nullptr;
    // When set: a private folder (inside the destination, so on its disk) the entries are written
    // below instead, judged and shown as below extrBaseDir; CommitStaged then moves them into
    // place. A failed extraction removes it.
    std::string stagingDir;

    // Unpacks every entry under extrBaseDir, overwriting existing files. Returns 0 on success and a
    // non-zero code when the archive is missing, not a 7z archive, damaged, or holds an entry that
    // would land outside the destination (such an archive is refused before anything is written).
    // Errors of the destination (a folder or file that cannot be written, a full disk) and errors
    // thrown by the event handlers propagate as exceptions.
    int Extract();

    // Human-readable reason of the last non-zero result (not shown by the wizard; for tests/logs).
    const std::string& lastFailure() const { return lastFailure_; }

    enum Result { Ok = 0, CannotOpen = 1, Damaged = 2, UnsafeEntry = 3 };

private:
    std::string lastFailure_;
};

// Unpacks `archivePath` into `destFolder` with `archive`'s event handlers. True on success, false
// for a failure the extractor reports by its result; an error thrown during the extraction is
// rethrown as "Ocorreram problemas!!!" + CR + "Erro: " + its message.
bool ExtractArchive(SevenZipArchive& archive, const std::string& destFolder, const std::string& archivePath);
// The same, reading the archive through `opened` (its path names it in messages).
bool ExtractArchive(SevenZipArchive& archive, const std::string& destFolder, const RegularFile& opened);

// Moves what an extraction staged in `stagingDir` into `destFolder` (folders made where missing,
// files replaced, links in the way replaced rather than followed), then removes `stagingDir`. A
// missing `stagingDir` moves nothing. Raises std::runtime_error when something cannot be moved
// ("Ocorreram problemas!!!" + CR + "Erro: " + why, as ExtractArchive).
void CommitStaged(const std::string& stagingDir, const std::string& destFolder);

// Removes a staging folder and all it holds (no link followed); quiet when it is not there.
void RemoveStaged(const std::string& stagingDir);

// For the log, after ExtractArchive returned false: which archive, where, what it likely means,
// then the extractor's own reason.
std::string ExtractFailureText(const SevenZipArchive& archive, const std::string& destFolder,
                               const std::string& archivePath);

// libarchive is loaded on the first extraction (a failure to load it is raised then). Empty when
// the library `soname` loads with every function the extractor uses, else why it does not.
std::string ArchiveLibraryLoadError(const char* soname);

}  // namespace bvd
