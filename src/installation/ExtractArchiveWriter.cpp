#include "installation/ExtractArchiveWriter.h"

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>

#include "common/Files.h"

namespace fs = std::filesystem;

namespace bvd::extraction {

namespace {

[[noreturn]] void writeFailure(const std::string& shown, const std::string& why) {
    throw std::runtime_error("Não foi possível gravar \"" + shown +
                             "\". A pasta de destino não permite gravação a este usuário, o disco está cheio ou o "
                             "arquivo está em uso (um servidor Firebird em execução nessa pasta). Erro do sistema: " +
                             why);
}

#ifndef _WIN32
// The system's refusal of `err`: a name longer than a folder entry may be is the archive's, not
// the destination's, fault.
[[noreturn]] void systemFailure(const std::string& shown, int err) {
    if (err == ENAMETOOLONG)
        throw std::runtime_error("Não foi possível gravar \"" + shown +
                                 "\": o nome de um arquivo ou pasta do arquivo compactado é longo demais para o sistema "
                                 "de arquivos (mais de 255 bytes numa parte do caminho). Erro do sistema: " +
                                 std::strerror(err));
    writeFailure(shown, std::strerror(err));
}
#endif

}  // namespace

#ifndef _WIN32
EntryWriter::EntryWriter(const fs::path& base, const std::string& shownBase) {
    std::error_code ec;
    fs::create_directories(base, ec);  // the destination itself is the user's choice
    baseFd_ = ::open(base.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (baseFd_ < 0) writeFailure(shownBase, std::strerror(errno));
}

EntryWriter::~EntryWriter() {
    closeFile();
    truncateOpen(0);
    if (baseFd_ >= 0) ::close(baseFd_);
}

void EntryWriter::folder(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
    openFolder(entry.parts, entry.parts.size(), lib().entry_perm(e), shown);
    struct timespec times[2];
    if (entryTimes(e, times)) folderTimes_.push_back({entry.parts, {times[0], times[1]}});
}

void EntryWriter::beginFile(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
    const int dir = openFolder(entry.parts, entry.parts.size() - 1, 0777, shown);
    const char* name = entry.parts.back().c_str();
    const mode_t mode = lib().entry_perm(e) & 0777;
    for (int attempt = 0; attempt < 2; ++attempt) {
        file_ = ::openat(dir, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
        if (file_ >= 0 || errno != EEXIST || attempt == 1) break;
        // Replaced, not overwritten: a hard link or a link of the old installation keeps its target.
        struct stat st {};
        if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode))
            writeFailure(shown, "já existe uma pasta com este nome");
        if (::unlinkat(dir, name, 0) != 0 && errno != ENOENT) systemFailure(shown, errno);
    }
    if (file_ < 0) systemFailure(shown, errno);
    hasTimes_ = entryTimes(e, times_);
    shown_ = &shown;
}

void EntryWriter::data(const void* buff, size_t len, int64_t offset) {
    const char* p = static_cast<const char*>(buff);
    while (len > 0) {
        const ssize_t put = ::pwrite(file_, p, len, offset);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) writeFailure(*shown_, std::strerror(put < 0 ? errno : ENOSPC));
        p += put;
        len -= static_cast<size_t>(put);
        offset += put;
    }
}

void EntryWriter::endFile() {
    if (hasTimes_ && ::futimens(file_, times_) != 0) writeFailure(*shown_, std::strerror(errno));
    const int fd = file_;
    file_ = -1;
    if (::close(fd) != 0) writeFailure(*shown_, std::strerror(errno));
}

void EntryWriter::finish(const std::string& shownBase) {
    std::stable_sort(folderTimes_.begin(), folderTimes_.end(),
                     [](const FolderTimes& a, const FolderTimes& b) { return a.parts.size() > b.parts.size(); });
    for (const auto& f : folderTimes_) {
        const int fd = openFolder(f.parts, f.parts.size(), 0777, shownBase);
        ::futimens(fd, f.times.data());
    }
}

bool EntryWriter::entryTimes(archive_entry* e, struct timespec* times) {
    if (!lib().entry_mtime_is_set(e)) return false;
    times[1].tv_sec = lib().entry_mtime(e);
    times[1].tv_nsec = lib().entry_mtime_nsec(e);
    if (lib().entry_atime_is_set(e)) {
        times[0].tv_sec = lib().entry_atime(e);
        times[0].tv_nsec = lib().entry_atime_nsec(e);
    } else {
        times[0] = times[1];
    }
    return true;
}

// The folder of the first `depth` components, made when missing; its descriptor stays open.
int EntryWriter::openFolder(const std::vector<std::string>& parts, size_t depth, unsigned perm,
                            const std::string& shown) {
    size_t same = 0;
    while (same < depth && same < open_.size() && open_[same].name == parts[same]) ++same;
    truncateOpen(same);
    for (size_t i = same; i < depth; ++i) {
        const int parent = i == 0 ? baseFd_ : open_[i - 1].fd;
        const char* name = parts[i].c_str();
        int fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0 && errno == ENOENT) {
            const mode_t mode = ((i + 1 == depth ? perm : 0777) & 0777) | 0700;
            if (::mkdirat(parent, name, mode) != 0 && errno != EEXIST) systemFailure(shown, errno);
            fd = ::openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        if (fd < 0) {
            const int why = errno;
            if (why == ELOOP || why == ENOTDIR) writeFailure(shown, "o caminho passa por um link ou arquivo");
            systemFailure(shown, why);
        }
        open_.push_back({parts[i], fd});
    }
    return depth == 0 ? baseFd_ : open_[depth - 1].fd;
}

void EntryWriter::truncateOpen(size_t keep) {
    while (open_.size() > keep) {
        ::close(open_.back().fd);
        open_.pop_back();
    }
}

void EntryWriter::closeFile() {
    if (file_ >= 0) ::close(file_);
    file_ = -1;
}
#else
EntryWriter::EntryWriter(const fs::path& base, const std::string& shownBase)
    : base_(base), w_(lib().write_disk_new()) {
    if (!w_) writeFailure(shownBase, "sem memória");
    if (lib().write_disk_set_options(w_.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT |
                                                   ARCHIVE_EXTRACT_SECURE_SYMLINKS) != ARCHIVE_OK)
        writeFailure(shownBase, errorText(w_.get(), "opções de gravação recusadas"));
}

EntryWriter::~EntryWriter() = default;

void EntryWriter::folder(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
    header(entry, e, shown);
}

void EntryWriter::beginFile(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
    header(entry, e, shown);
    shown_ = &shown;
}

void EntryWriter::data(const void* buff, size_t len, int64_t offset) {
    if (lib().write_data_block(w_.get(), buff, len, offset) < ARCHIVE_WARN)
        writeFailure(*shown_, errorText(w_.get(), "erro"));
}

void EntryWriter::endFile() { finishEntry(*shown_); }

void EntryWriter::finish(const std::string&) {
    if (lib().write_close(w_.get()) < ARCHIVE_WARN)
        throw std::runtime_error(errorText(w_.get(), "erro ao concluir a extração"));
}

void EntryWriter::header(const PlannedEntry& entry, archive_entry* e, const std::string& shown) {
    fs::path target = base_;
    for (const auto& p : entry.parts) target /= toPath(p);
    lib().entry_copy_pathname_w(e, target.wstring().c_str());
    if (lib().write_header(w_.get(), e) < ARCHIVE_WARN) writeFailure(shown, errorText(w_.get(), "erro"));
    if (entry.folder) finishEntry(shown);
}

void EntryWriter::finishEntry(const std::string& shown) {
    if (lib().write_finish_entry(w_.get()) < ARCHIVE_WARN) writeFailure(shown, errorText(w_.get(), "erro"));
}
#endif

}  // namespace bvd::extraction
