#include "installation/ExtractArchivePipeline.h"

#ifdef __linux__
#include <sys/mman.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "common/Files.h"

namespace bvd::extraction {

bool ChunkQueue::push(Chunk&& c) {
    const bool last = c.kind == Chunk::Done || c.kind == Chunk::Failed;
    batchBytes_ += cost(c);
    batch_.push_back(std::move(c));
    if (!last && batchBytes_ < kBatchBytes && batch_.size() < kBatchChunks) return true;
    std::unique_lock<std::mutex> lock(m_);
    notFull_.wait(lock, [&] { return cancelled_ || inFlight_ < kLimit; });
    if (cancelled_) return false;
    inFlight_ += batchBytes_;
    for (auto& b : batch_) q_.push_back(std::move(b));
    batch_.clear();
    batchBytes_ = 0;
    notEmpty_.notify_one();
    return true;
}

Chunk ChunkQueue::pop() {
    if (taken_.empty()) {
        std::unique_lock<std::mutex> lock(m_);
        notEmpty_.wait(lock, [&] { return !q_.empty(); });
        taken_.swap(q_);
        for (const auto& c : taken_) inFlight_ -= cost(c);
        notFull_.notify_one();
    }
    Chunk c = std::move(taken_.front());
    taken_.pop_front();
    return c;
}

void ChunkQueue::cancel() {
    std::lock_guard<std::mutex> lock(m_);
    cancelled_ = true;
    notFull_.notify_all();
}

std::vector<char> ChunkQueue::buffer() {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.empty()) return {};
    std::vector<char> b = std::move(spare_.back());
    spare_.pop_back();
    return b;
}

void ChunkQueue::recycle(std::vector<char>&& b) {
    std::lock_guard<std::mutex> lock(m_);
    if (spare_.size() < 256) spare_.push_back(std::move(b));
}

namespace {

#ifdef __linux__
// Private anonymous mappings of 2 MB or more, as [start, end).
std::vector<std::pair<uintptr_t, uintptr_t>> largeAnonymousMappings() {
    std::vector<std::pair<uintptr_t, uintptr_t>> found;
    std::string text;
    try {
        text = readFileBytes("/proc/self/maps");
    } catch (const std::exception&) {
        return found;
    }
    for (size_t pos = 0; pos < text.size();) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string::npos) eol = text.size();
        const std::string line = text.substr(pos, eol - pos);
        pos = eol + 1;
        unsigned long start = 0, end = 0, inode = 0;
        char perms[8] = {};
        int pathAt = 0;
        if (std::sscanf(line.c_str(), "%lx-%lx %7s %*x %*s %lu %n", &start, &end, perms, &inode, &pathAt) < 4)
            continue;
        const bool unnamed =
            pathAt == 0 || line.find_first_not_of(' ', static_cast<size_t>(pathAt)) == std::string::npos;
        if (inode == 0 && unnamed && std::strcmp(perms, "rw-p") == 0 && end - start >= (2u << 20))
            found.emplace_back(start, end);
    }
    return found;
}

// liblzma allocates its dictionary (up to tens of MB, read at scattered places for every match)
// on the first data read. On huge pages the decoder spends far less on address translation: the
// large mappings that this first read created are advised so. Only a hint; nothing depends on it.
template <typename Read>
int withHugePagesForNewBuffers(Read read) {
    const auto before = largeAnonymousMappings();
    const int r = read();
    for (const auto& m : largeAnonymousMappings())
        if (std::find(before.begin(), before.end(), m) == before.end())
            ::madvise(reinterpret_cast<void*>(m.first), m.second - m.first, MADV_HUGEPAGE);
    return r;
}
#endif

}  // namespace

// It starts while the first pass still judges the headers: nothing it hands over is written before
// that judgement, and the writer checks every entry against the first pass, so an archive replaced
// in between is refused.
void readEntries(archive* a, ChunkQueue& queue) {
    auto fail = [&](std::string why) {
        Chunk c(Chunk::Failed);
        c.failure = std::move(why);
        queue.push(std::move(c));
    };
    archive_entry* e = nullptr;
#ifdef __linux__
    bool firstData = true;
#endif
    for (size_t index = 0;; ++index) {
        std::string failure;
        const int r = nextHeader(a, e, failure);
        if (r == ARCHIVE_EOF) {
            Chunk done(Chunk::Done);
            done.index = index;
            queue.push(std::move(done));
            return;
        }
        if (r != ARCHIVE_OK) return fail(failure);
        const auto type = lib().entry_filetype(e);
        Chunk header(Chunk::Entry);
        header.index = index;
        header.name = entryName(e);
        header.plain = (type == AE_IFREG || type == AE_IFDIR) && lib().entry_hardlink(e) == nullptr;
        header.entry.reset(lib().entry_clone(e));
        if (!header.entry) return fail("out of memory");
        if (!queue.push(std::move(header))) return;
        if (type != AE_IFREG) continue;
        if (lib().entry_size(e) > 0) {
            const void* buff = nullptr;
            size_t len = 0;
            la_int64_t offset = 0;
            for (;;) {
                int d;
#ifdef __linux__
                if (firstData)
                    d = withHugePagesForNewBuffers([&] { return lib().read_data_block(a, &buff, &len, &offset); });
                else
                    d = lib().read_data_block(a, &buff, &len, &offset);
                firstData = false;
#else
                d = lib().read_data_block(a, &buff, &len, &offset);
#endif
                if (d == ARCHIVE_EOF) break;
                if (d < ARCHIVE_WARN) return fail(errorText(a, "damaged archive"));
                if (len == 0) continue;
                Chunk data(Chunk::Data);
                data.bytes = queue.buffer();
                data.bytes.assign(static_cast<const char*>(buff), static_cast<const char*>(buff) + len);
                data.offset = offset;
                if (!queue.push(std::move(data))) return;
            }
        }
        if (!queue.push(Chunk(Chunk::EndFile))) return;
    }
}

}  // namespace bvd::extraction
