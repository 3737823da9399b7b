#include "system/selfcheck.h"

#include <elf.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstring>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "records/process_state.h"
#include "system/file_ops.h"

namespace lotmara {

namespace {

constexpr uint64_t kPrime1 = 0x9E3779B185EBCA87ULL;
constexpr uint64_t kPrime2 = 0xC2B2AE3D27D4EB4FULL;

// Word, Step and SealHasher::Add are left out of the address sanitizer's
// checks, which would triple the cost of the one hot loop of every start
// there (and a function with them is not inlined into one without). They
// read the 8 bytes at p, or data[0, n) and nothing else, from buffers their
// callers own and pass with their lengths.
#define LOTMARA_HASH_LOOP __attribute__((no_sanitize("address")))

LOTMARA_HASH_LOOP inline uint64_t Word(const unsigned char* p) {
  uint64_t w;
  std::memcpy(&w, p, sizeof w);
  if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
  return w;
}

LOTMARA_HASH_LOOP inline uint64_t Step(uint64_t lane, uint64_t word) {
  const uint64_t x = (lane ^ word) * kPrime1;
  return (x << 31) | (x >> 33);  // rotated by hand: std::rotl is not inlined here
}

// The last mix of a sum, so that every bit of it depends on every word taken in.
inline uint64_t Avalanche(uint64_t h) {
  h ^= h >> 33;
  h *= kPrime2;
  h ^= h >> 29;
  return h;
}

// The program headers are read whole; a table longer than this is no
// executable the build makes.
constexpr uint64_t kMaxProgramHeaders = 4096;

bool ReadAt(int fd, void* to, size_t n, uint64_t at) {
  auto* p = static_cast<unsigned char*>(to);
  while (n > 0) {
    ssize_t got = pread(fd, p, n, static_cast<off_t>(at));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    p += got;
    at += static_cast<uint64_t>(got);
    n -= static_cast<size_t>(got);
  }
  return true;
}

// The file's stretches the checksum covers, [begin, end), in order and
// without overlaps; false when the headers are not those of an executable
// this host runs or point outside the file.
template <class Ehdr, class Phdr>
SealSum::Status Stretches(int fd, uint64_t size, std::vector<std::pair<uint64_t, uint64_t>>* out) {
  Ehdr eh{};
  if (size < sizeof eh) return SealSum::kNotExecutable;
  if (!ReadAt(fd, &eh, sizeof eh, 0)) return SealSum::kReadError;
  if (eh.e_phentsize != sizeof(Phdr) || eh.e_phnum == 0 || eh.e_phnum > kMaxProgramHeaders)
    return SealSum::kNotExecutable;
  const uint64_t tableSize = uint64_t{eh.e_phnum} * sizeof(Phdr);
  if (eh.e_phoff > size || tableSize > size - eh.e_phoff) return SealSum::kNotExecutable;
  std::vector<Phdr> table(eh.e_phnum);
  if (!ReadAt(fd, table.data(), tableSize, eh.e_phoff)) return SealSum::kReadError;

  std::vector<std::pair<uint64_t, uint64_t>> spans;
  spans.emplace_back(0, sizeof eh);
  spans.emplace_back(eh.e_phoff, eh.e_phoff + tableSize);
  for (const Phdr& ph : table) {
    if (ph.p_filesz == 0) continue;
    if (ph.p_offset > size || ph.p_filesz > size - ph.p_offset) return SealSum::kNotExecutable;
    spans.emplace_back(ph.p_offset, ph.p_offset + ph.p_filesz);
  }
  std::sort(spans.begin(), spans.end());
  out->clear();
  for (const auto& s : spans) {
    if (!out->empty() && s.first <= out->back().second)
      out->back().second = std::max(out->back().second, s.second);
    else
      out->push_back(s);
  }
  return SealSum::kOk;
}

// The stretches are hashed in pieces of at most this many bytes, each on its
// own, so that several threads can share the work; a multiple of 32.
constexpr uint64_t kPieceSize = 256 * 1024;
// What one read brings in; it divides the piece size.
constexpr size_t kReadSize = 64 * 1024;
// The early check takes a thread for each whole MiB it hashes, up to four.
constexpr uint64_t kBytesPerThread = 1024 * 1024;
constexpr unsigned kMaxThreads = 4;
// The check's threads need little stack; a large one is costly to set up and
// tear down in the sanitizer build.
constexpr size_t kStackSize = 256 * 1024;

// Runs fn(arg) on a new thread with a small stack. It inherits the caller's
// signal mask, which StartSelfCheck fills.
template <class T>
bool StartThread(pthread_t* thread, T* arg, void (*fn)(T*)) {
  struct Call {
    T* arg;
    void (*fn)(T*);
  };
  auto* call = new (std::nothrow) Call{arg, fn};
  if (call == nullptr) return false;
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    delete call;
    return false;
  }
  pthread_attr_setstacksize(&attr, kStackSize);
  auto run = [](void* p) -> void* {
    const Call c = *static_cast<Call*>(p);
    delete static_cast<Call*>(p);
    c.fn(c.arg);
    return nullptr;
  };
  const bool started = pthread_create(thread, &attr, run, call) == 0;
  pthread_attr_destroy(&attr);
  if (!started) delete call;
  return started;
}

struct Piece {
  uint64_t begin = 0, size = 0;
};

// The pieces of the file the checksum covers, in file order.
SealSum::Status Pieces(int fd, uint64_t size, std::vector<Piece>* pieces) {
  unsigned char ident[EI_NIDENT];
  if (size < EI_NIDENT) return SealSum::kNotExecutable;
  if (!ReadAt(fd, ident, sizeof ident, 0)) return SealSum::kReadError;
  const unsigned char order = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
  if (std::memcmp(ident, ELFMAG, SELFMAG) != 0 || ident[EI_DATA] != order)
    return SealSum::kNotExecutable;
  std::vector<std::pair<uint64_t, uint64_t>> stretches;
  SealSum::Status status = SealSum::kNotExecutable;
  if (ident[EI_CLASS] == ELFCLASS64)
    status = Stretches<Elf64_Ehdr, Elf64_Phdr>(fd, size, &stretches);
  else if (ident[EI_CLASS] == ELFCLASS32)
    status = Stretches<Elf32_Ehdr, Elf32_Phdr>(fd, size, &stretches);
  if (status != SealSum::kOk) return status;
  pieces->clear();
  for (const auto& [begin, end] : stretches)
    for (uint64_t at = begin; at < end; at += kPieceSize)
      pieces->push_back({at, std::min(kPieceSize, end - at)});
  return SealSum::kOk;
}

bool HashPiece(int fd, const Piece& piece, unsigned char* buf, uint64_t* digest) {
  SealHasher hasher;
  for (uint64_t at = piece.begin, end = piece.begin + piece.size; at < end;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kReadSize, end - at));
    if (!ReadAt(fd, buf, n, at)) return false;
    hasher.Add(buf, n);
    at += n;
  }
  hasher.EndStretch();
  *digest = hasher.Finish();
  return true;
}

// The checksum: every piece's place, length and hash in turn. Each step is a
// bijection of the running value and of the word taken in, so a change to
// one piece's hash always changes the result.
uint64_t Combine(const std::vector<Piece>& pieces, const std::vector<uint64_t>& digests) {
  uint64_t h = kPrime2 * pieces.size();
  for (size_t i = 0; i < pieces.size(); ++i) {
    h = Step(h, pieces[i].begin);
    h = Step(h, pieces[i].size);
    h = Step(h, digests[i]);
  }
  return Avalanche(h);
}

unsigned UsableCpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

// One check of an executable. Its pieces are shared out among the threads
// that hash them and the caller that takes the verdict: the caller hashes
// whatever no thread has taken yet, so it never waits for a thread that
// has still to be scheduled, and waits only for the pieces already being
// hashed elsewhere.
class Job {
 public:
  Job(std::string path, unsigned maxThreads) : path_(std::move(path)), maxThreads_(maxThreads) {}
  ~Job() { CloseFile(); }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  // The first thread's work: helpers for a large file, then its share.
  void Run() {
    Prepare();
    pthread_t helpers[kMaxThreads];
    size_t started = 0;
    while (started + 1 < threads_ && !stop_.load() && next_.load() < pieces_.size() &&
           StartThread(&helpers[started], this, +[](Job* job) { job->Work(); }))
      ++started;
    Work();
    for (size_t k = 0; k < started; ++k) pthread_join(helpers[k], nullptr);
  }

  // Hashes what is left, waits for the pieces being hashed elsewhere, and
  // compares the checksum with the trailer's.
  SealState Verdict() {
    Prepare();
    Work();
    std::unique_lock<std::mutex> lock(mutex_);
    finishedAll_.wait(lock, [&] { return stop_.load() || finished_ == pieces_.size(); });
    if (finished_ == pieces_.size()) CloseFileLocked();  // nobody reads it any more
    if (outcome_) return *outcome_;
    if (stop_.load() || failed_.load()) return SealState::kUnreadable;
    return Combine(pieces_, digests_) == want_ ? SealState::kIntact : SealState::kAltered;
  }

  // Threads still at work end after the piece they are on.
  void Stop() {
    stop_ = true;
    std::lock_guard<std::mutex> lock(mutex_);
    finishedAll_.notify_all();
  }

 private:
  // Opens the file, reads the trailer and plans the pieces, once, by
  // whichever thread comes first.
  void Prepare() {
    std::call_once(prepared_, [&] {
      try {
        outcome_ = Plan();
      } catch (const std::bad_alloc&) {
        outcome_ = SealState::kUnreadable;
      }
    });
  }

  std::optional<SealState> Plan() {
    fd_ = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) return SealState::kUnreadable;
    struct stat st {};
    if (fstat(fd_, &st) != 0) return SealState::kUnreadable;
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    unsigned char trailer[kSealSize];
    if (size < kSealSize) return SealState::kUnsealed;
    if (!ReadAt(fd_, trailer, kSealSize, size - kSealSize)) return SealState::kUnreadable;
    if (std::memcmp(trailer, kSealMagic, sizeof kSealMagic) != 0) return SealState::kUnsealed;
    for (int i = 7; i >= 0; --i) want_ = (want_ << 8) | trailer[8 + i];
    switch (Pieces(fd_, size - kSealSize, &pieces_)) {
      case SealSum::kOk: break;
      case SealSum::kNotExecutable: return SealState::kAltered;
      case SealSum::kReadError: return SealState::kUnreadable;
    }
    digests_.assign(pieces_.size(), 0);
    uint64_t total = 0;
    for (const Piece& p : pieces_) total += p.size;
    const uint64_t most = std::max(1u, std::min(maxThreads_, UsableCpus()));
    threads_ = static_cast<size_t>(std::clamp<uint64_t>(total / kBytesPerThread, 1, most));
    return std::nullopt;
  }

  void Work() {
    if (outcome_) return;
    unsigned char buf[kReadSize];
    while (!stop_.load() && !failed_.load()) {
      const size_t i = next_.fetch_add(1);
      if (i >= pieces_.size()) return;
      if (!HashPiece(fd_, pieces_[i], buf, &digests_[i])) failed_ = true;
      std::lock_guard<std::mutex> lock(mutex_);
      if (++finished_ == pieces_.size()) finishedAll_.notify_all();
    }
    // A failed read ends the check: the pieces nobody took count as done.
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t untaken = pieces_.size() - std::min(next_.exchange(pieces_.size()), pieces_.size());
    finished_ += untaken;
    if (finished_ == pieces_.size()) finishedAll_.notify_all();
  }

  void CloseFile() {
    std::lock_guard<std::mutex> lock(mutex_);
    CloseFileLocked();
  }
  void CloseFileLocked() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

  const std::string path_;
  const unsigned maxThreads_;
  std::once_flag prepared_;
  std::optional<SealState> outcome_;  // decided before any hashing
  // A raw descriptor and raw calls, not Fd and the file-call table: the
  // check plans and hashes on its own threads, which must not reach into the
  // process state the table lives in.
  int fd_ = -1;
  uint64_t want_ = 0;
  std::vector<Piece> pieces_;
  std::vector<uint64_t> digests_;
  size_t threads_ = 1;
  std::atomic<size_t> next_{0};
  std::atomic<bool> failed_{false}, stop_{false};
  std::mutex mutex_;
  size_t finished_ = 0;  // pieces hashed, or given up
  std::condition_variable finishedAll_;
};

// The check started early. It belongs to the process that started it: a
// child made by fork has no such thread.
struct EarlyCheck {
  std::shared_ptr<Job> job;
  pthread_t thread{};
  pid_t owner = 0;
  bool verdictTaken = false;
};

// Joins the check's thread, stopping it first if its verdict was never
// taken, so that no thread is left reading the file.
void Join(std::unique_ptr<EarlyCheck>& check) {
  if (!check) return;
  if (check->owner == getpid()) {
    if (!check->verdictTaken) check->job->Stop();
    pthread_join(check->thread, nullptr);
    check.reset();
  } else {
    check.release();  // its thread is in the parent; the parent's copy joins it
  }
}

// The check started last, in the process state: when the state ends (with
// main, or with a test) its thread is joined.
struct EarlyCheckPart {
  EarlyCheckPart() = default;
  EarlyCheckPart(const EarlyCheckPart&) = delete;
  EarlyCheckPart& operator=(const EarlyCheckPart&) = delete;
  ~EarlyCheckPart() { Join(check); }
  std::unique_ptr<EarlyCheck> check;
};

}  // namespace

LOTMARA_HASH_LOOP void SealHasher::Add(const unsigned char* data, size_t n) {
  uint64_t a = lane_[0], b = lane_[1], c = lane_[2], d = lane_[3];
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    a = Step(a, Word(data + i));
    b = Step(b, Word(data + i + 8));
    c = Step(c, Word(data + i + 16));
    d = Step(d, Word(data + i + 24));
  }
  // The words of a short last block go to the lanes in turn; the lanes stay
  // in registers (their addresses are never taken).
  if (i < n) {
    unsigned char last[32] = {};
    std::memcpy(last, data + i, n - i);
    const size_t words = (n - i + 7) / 8;
    a = Step(a, Word(last));
    if (words > 1) b = Step(b, Word(last + 8));
    if (words > 2) c = Step(c, Word(last + 16));
    if (words > 3) d = Step(d, Word(last + 24));
  }
  lane_[0] = a;
  lane_[1] = b;
  lane_[2] = c;
  lane_[3] = d;
  bytes_ += n;
}

uint64_t SealHasher::Finish() const {
  uint64_t h = Step(bytes_ * kPrime2, stretches_);
  for (uint64_t lane : lane_) h = Step(h, lane);
  return Avalanche(h);
}

SealSum ComputeSeal(int fd, uint64_t size) {
  std::vector<Piece> pieces;
  const SealSum::Status status = Pieces(fd, size, &pieces);
  if (status != SealSum::kOk) return {status, 0};
  std::vector<uint64_t> digests(pieces.size());
  unsigned char buf[kReadSize];
  for (size_t i = 0; i < pieces.size(); ++i)
    if (!HashPiece(fd, pieces[i], buf, &digests[i])) return {SealSum::kReadError, 0};
  return {SealSum::kOk, Combine(pieces, digests)};
}

SealState CheckSeal(const std::string& path) { return Job(path, 1).Verdict(); }

void StartSelfCheck(const std::string& path) {
  std::unique_ptr<EarlyCheck>& slot = ProcessPart<EarlyCheckPart>().check;
  Join(slot);
  auto check = std::unique_ptr<EarlyCheck>(new (std::nothrow) EarlyCheck);
  if (!check) return;  // the verdict checks directly
  try {
    check->job = std::make_shared<Job>(path, kMaxThreads);
  } catch (const std::bad_alloc&) {
    return;
  }
  check->owner = getpid();
  // The threads take no signal: the door's handlers run on its own thread.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  auto* ref = new (std::nothrow) std::shared_ptr<Job>(check->job);  // the thread's own
  const bool started =
      ref != nullptr && StartThread(&check->thread, ref, +[](std::shared_ptr<Job>* job) {
        (*job)->Run();
        delete job;
      });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (started)
    slot = std::move(check);
  else
    delete ref;  // no thread: the verdict checks directly
}

SealState SelfCheckVerdict(const std::string& path) {
  std::unique_ptr<EarlyCheck>& slot = ProcessPart<EarlyCheckPart>().check;
  EarlyCheck* check = slot.get();
  if (check == nullptr || check->owner != getpid() || check->verdictTaken) return CheckSeal(path);
  check->verdictTaken = true;
  const SealState state = check->job->Verdict();
  // The thread has nothing left to do once the verdict is in: joined now if
  // it has ended, else when the process state ends or the next check starts.
  if (pthread_tryjoin_np(check->thread, nullptr) == 0) slot.reset();
  return state;
}

bool SealExecutable(const std::string& path, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = path + ": " + why;
    return false;
  };
  int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  struct stat st {};
  if (Ops().fstatat(fd, "", &st, AT_EMPTY_PATH) != 0) {
    const std::string why = std::strerror(errno);
    close(fd);
    return fail(why);
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  unsigned char trailer[kSealSize];
  if (size >= kSealSize && ReadAt(fd, trailer, kSealSize, size - kSealSize) &&
      std::memcmp(trailer, kSealMagic, sizeof kSealMagic) == 0)
    size -= kSealSize;  // sealed before: seal the program again
  const SealSum sum = ComputeSeal(fd, size);
  if (sum.status != SealSum::kOk) {
    close(fd);
    return fail(sum.status == SealSum::kReadError ? "cannot be read" : "is not an ELF executable");
  }
  std::memcpy(trailer, kSealMagic, sizeof kSealMagic);
  for (int i = 0; i < 8; ++i) trailer[8 + i] = static_cast<unsigned char>(sum.value >> (8 * i));
  bool ok = pwrite(fd, trailer, kSealSize, static_cast<off_t>(size)) ==
                static_cast<ssize_t>(kSealSize) &&
            ftruncate(fd, static_cast<off_t>(size + kSealSize)) == 0;
  const std::string why = ok ? "" : std::strerror(errno);
  if (close(fd) != 0 && ok) return fail(std::strerror(errno));
  return ok ? true : fail(why);
}

}  // namespace lotmara
