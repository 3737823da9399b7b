// What a closing pays to make its messages durable: syncing each file it
// wrote (and the directory once) against one sync of the whole file system,
// for closings of a few to many messages, on a quiet file system and just
// after another program left 64 MiB unwritten. The door syncs each file up to
// the count where the whole file system becomes cheaper (closing.cpp).
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Steady = std::chrono::steady_clock;

double MsSince(Steady::time_point from) {
  return std::chrono::duration<double, std::milli>(Steady::now() - from).count();
}

std::vector<int> WriteMessages(int count, const std::string& text) {
  std::vector<int> fds;
  for (int k = 1; k <= count; ++k) {
    int fd = ::open((std::to_string(k) + ".MSG").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) return {};
    fds.push_back(fd);
  }
  return fds;
}

void Remove(std::vector<int>& fds) {
  for (std::size_t k = 1; k <= fds.size(); ++k) ::unlink((std::to_string(k) + ".MSG").c_str());
  for (int fd : fds) ::close(fd);
  fds.clear();
}

// Another program's writes, left for the kernel to flush.
void DirtyOtherFile() {
  std::vector<char> block(1 << 20, 'x');
  int fd = ::open("other.bin", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  for (int i = 0; i < 64; ++i)
    if (::write(fd, block.data(), block.size()) < 0) break;
  ::close(fd);
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/lotmara-sync-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  std::filesystem::current_path(tmpl);
  const std::string text(700, 'm');
  std::printf("messages  each file  whole fs  | after 64 MiB of other writes: each file  whole fs  (ms)\n");
  for (int count : {1, 8, 16, 32, 48, 64, 128, 512}) {
    double cost[2][2];
    for (int busy = 0; busy < 2; ++busy) {
      for (int whole = 0; whole < 2; ++whole) {
        ::sync();
        if (busy) DirtyOtherFile();
        std::vector<int> fds = WriteMessages(count, text);
        auto start = Steady::now();
        int dir = ::open(".", O_RDONLY | O_DIRECTORY);
        if (whole) {
          ::syncfs(dir);
        } else {
          for (int fd : fds) ::fsync(fd);
          ::fsync(dir);
        }
        cost[busy][whole] = MsSince(start);
        ::close(dir);
        Remove(fds);
        ::unlink("other.bin");
      }
    }
    std::printf("%8d  %9.2f  %8.2f  |                               %9.2f  %8.2f\n", count,
                cost[0][0], cost[0][1], cost[1][0], cost[1][1]);
  }
  std::filesystem::current_path("/");
  std::filesystem::remove_all(tmpl);
  return 0;
}
