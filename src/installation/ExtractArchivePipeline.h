#pragma once
// Inside the extractor: the decompressing thread and its bounded hand-over to the writing thread.
#include <archive.h>
#include <archive_entry.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "installation/ExtractArchiveLibrary.h"

namespace bvd::extraction {

// What the decompressing thread hands over: an entry's header (a copy of libarchive's, with what
// the writer checks against the first pass), a block of its data, its end, or the end of the archive.
struct EntryCopyFree {
    void operator()(archive_entry* e) const { lib().entry_free(e); }
};
struct Chunk {
    enum Kind { Entry, Data, EndFile, Done, Failed } kind;
    explicit Chunk(Kind k) : kind(k) {}
    size_t index = 0;  // Entry: its place in the archive; Done: the number of entries
    std::unique_ptr<archive_entry, EntryCopyFree> entry;
    std::string name;
    bool plain = false;  // a regular file or a folder, not a hard link
    std::vector<char> bytes;
    int64_t offset = 0;
    std::string failure;
};

// Bounded hand-over between the two threads. Chunks go over in batches, so that the decoder, the
// busier of the two, wakes the writer once per batch rather than once per chunk; data buffers come
// back for reuse.
class ChunkQueue {
public:
    // Producer side. False when the consumer gave up (the producer then stops).
    bool push(Chunk&& c);
    // Consumer side.
    Chunk pop();
    void cancel();
    std::vector<char> buffer();
    void recycle(std::vector<char>&& b);

private:
    // Memory a chunk holds: an entry's copy of the header weighs about a kilobyte, which is what
    // counts when an archive holds many tiny files.
    static size_t cost(const Chunk& c) { return c.bytes.size() + (c.kind == Chunk::Entry ? 1024 : 64); }

    static constexpr size_t kLimit = 8u << 20;  // memory decompressed ahead of the writer
    static constexpr size_t kBatchBytes = 256u << 10;
    static constexpr size_t kBatchChunks = 256;
    std::mutex m_;
    std::condition_variable notFull_, notEmpty_;
    std::deque<Chunk> q_;
    std::vector<std::vector<char>> spare_;
    size_t inFlight_ = 0;
    bool cancelled_ = false;
    std::vector<Chunk> batch_;  // the producer's only
    size_t batchBytes_ = 0;
    std::deque<Chunk> taken_;  // the consumer's only
};

// The decompressing side of the second pass: every entry of `a` as chunks into `queue`, ending
// with Done or Failed (or earlier when the consumer cancels).
void readEntries(archive* a, ChunkQueue& queue);

}  // namespace bvd::extraction
