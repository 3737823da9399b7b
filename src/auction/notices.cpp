#include "auction/notices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "auction/days.h"
#include "auction/file_ops.h"
#include "auction/lock.h"
#include "auction/say.h"
#include "auction/text.h"
#include "door/pause.h"
#include "screen/output.h"
#include "system/door_error.h"

namespace lotmara {

namespace {

enum Location : int {
  kLocNoticeList = 1311,
  kLocNoticeWrite = 1312,
  kLocNoticeRead = 1313,
  kLocNoticeDelete = 1314,
};

constexpr int kMaxNotice = 32767;
constexpr const char* kNoticeTempName = "notice.$$$";
constexpr const char* kKindWords[] = {"REMOVED", "WON", "OUTBID"};

// The lines of a notice file, in order:
//   addressee, kind word, item description, high bid, seller, detail.
constexpr std::size_t kNoticeLines = 6;

std::set<int> NoticeNumbers() {
  DIR* dir = ::opendir(".");
  if (dir == nullptr) ThrowErrno(kLocNoticeList, ".");
  std::set<int> numbers;
  while (dirent* entry = ::readdir(dir))
    if (int k = NoticeNumberOf(entry->d_name)) numbers.insert(k);
  ::closedir(dir);
  return numbers;
}

// One line per field, CR LF ended, with line breaks in a text made blanks so
// a field can never become two lines.
std::string NoticeText(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                       const std::string& detail) {
  const std::string fields[kNoticeLines] = {
      addressee, kKindWords[static_cast<int>(kind)], item.shortDescription.Trimmed(),
      NumberText(item.highBid), item.seller.Trimmed(), detail};
  std::string text;
  for (std::string field : fields) {
    for (char& c : field)
      if (c == '\r' || c == '\n') c = ' ';
    text += TrimTrailingBlanks(field) + "\r\n";
  }
  return text;
}

// A descriptor of the notice code, closed at the end of its scope.
class NoticeFd {
 public:
  explicit NoticeFd(int fd) : fd_(fd) {}
  NoticeFd(const NoticeFd&) = delete;
  NoticeFd& operator=(const NoticeFd&) = delete;
  ~NoticeFd() {
    if (fd_ >= 0) Ops().close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

bool ReadNotice(int fd, std::vector<std::string>& lines) {
  std::string text(4096, '\0');
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = Ops().read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  text.resize(got);
  for (std::size_t at = 0; at < text.size() && lines.size() < kNoticeLines;) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    at = end + 1;
  }
  lines.resize(kNoticeLines);
  return true;
}

// Opens notice k for reading without following a link or waiting on a FIFO;
// -1 when it is gone or is not a regular file.
int OpenNotice(const std::string& name, int flags) {
  int fd = Ops().open(name.c_str(), flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return -1;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    Ops().close(fd);
    return -1;
  }
  return fd;
}

void ShowOne(const std::vector<std::string>& l) {
  ClearScreen(0);
  const std::string& kind = l[1];
  if (kind == kKindWords[static_cast<int>(NoticeKind::kRemoved)]) {
    Say(" The Sysop has removed your item from the auction.", 12);
  } else if (kind == kKindWords[static_cast<int>(NoticeKind::kWon)]) {
    Say(" Congratulations!  You have won an auction.  Contact the seller to settle.", 10);
  } else {
    Say(" You have been outbid on an item.", 14);
  }
  Say(Rule(80), 8);
  NewLines(1);
  Say("@To:@ " + l[0], 4);
  Say("@Item:@ " + l[2], 4);
  Say("@High Bid:@ `$`" + l[3], 4);
  Say("@Seller:@ " + l[4], 4);
  if (!l[5].empty()) Say("@Reason:@ " + l[5], 4);
  Say(Rule(80), 8);
  PressEnter();
}

}  // namespace

std::string NoticeFileName(int k) { return std::to_string(k) + ".NTC"; }

int NoticeNumberOf(const std::string& name) { return NumberedFileOf(name, ".NTC", kMaxNotice); }

int WriteNotice(NoticeKind kind, const std::string& addressee, const ItemRecord& item,
                const std::string& detail) {
  AuctionLock lock(LockMode::kExclusive);
  const std::string text = NoticeText(kind, addressee, item, detail);
  // A temporary left by a killed door is nobody's: the lock is ours.
  if (Ops().unlink(kNoticeTempName) != 0 && errno != ENOENT)
    ThrowErrno(kLocNoticeWrite, kNoticeTempName);
  NoticeFd fd(Ops().open(kNoticeTempName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660));
  if (fd.get() < 0) ThrowErrno(kLocNoticeWrite, kNoticeTempName);
  auto fail = [&](const std::string& name) {
    const int err = errno;
    Ops().unlink(kNoticeTempName);
    errno = err;
    ThrowErrno(kLocNoticeWrite, name);
  };
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t put = Ops().write(fd.get(), text.data() + done, text.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put == 0) errno = ENOSPC;
    if (put <= 0) fail(kNoticeTempName);
    done += static_cast<std::size_t>(put);
  }
  if (Ops().fsync(fd.get()) != 0) fail(kNoticeTempName);
  const std::set<int> taken = NoticeNumbers();
  for (int k = 1; k <= kMaxNotice; ++k) {
    if (taken.count(k)) continue;
    const std::string name = NoticeFileName(k);
    if (Ops().link(kNoticeTempName, name.c_str()) != 0) {
      if (errno == EEXIST) continue;
      fail(name);
    }
    Ops().unlink(kNoticeTempName);
    return k;
  }
  errno = ENOSPC;
  fail(kNoticeTempName);
  return 0;  // not reached: fail throws
}

// Claimed like a closing message: an exclusive lock on the file itself,
// taken without waiting, so two nodes never show one notice.
void ShowNotices() {
  for (int k : NoticeNumbers()) {
    const std::string name = NoticeFileName(k);
    std::vector<std::string> lines;
    std::optional<AuctionLock> reading(std::in_place, LockMode::kShared);
    NoticeFd fd(OpenNotice(name, O_RDWR));
    if (fd.get() < 0 || !ReadNotice(fd.get(), lines)) continue;
    if (TrimTrailingBlanks(lines[0]) != TrimTrailingBlanks(FixedText<50>(CallerName()).Trimmed()))
      continue;
    if (!TryLockWholeFile(fd.get())) continue;
    struct stat open {}, now {};
    if (::fstat(fd.get(), &open) != 0 || ::lstat(name.c_str(), &now) != 0 ||
        open.st_ino != now.st_ino || open.st_dev != now.st_dev)
      continue;
    reading.reset();
    ShowOne(lines);
    if (Ops().unlink(name.c_str()) != 0 && errno != ENOENT) ThrowErrno(kLocNoticeDelete, name);
  }
}

std::vector<NoticeSummary> ListNotices() {
  std::vector<NoticeSummary> list;
  const std::set<int> numbers = NoticeNumbers();
  if (numbers.empty()) return list;
  AuctionLock lock(LockMode::kShared);
  for (int k : numbers) {
    NoticeFd fd(OpenNotice(NoticeFileName(k), O_RDONLY));
    std::vector<std::string> lines;
    if (fd.get() < 0 || !ReadNotice(fd.get(), lines)) continue;
    list.push_back({k, lines[0], lines[1], lines[2]});
  }
  return list;
}

}  // namespace lotmara
