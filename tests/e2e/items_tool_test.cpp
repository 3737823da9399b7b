// The sysop's item tool run as a program on a small door directory: its
// listings, its exports parsed back, deleting with and without the seller
// guard, its refusals and exit statuses, and that reading creates nothing.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "support/door_files.h"

namespace lotmara::testing {
namespace {

namespace fs = std::filesystem;

// A status of -1 means the child did not exit normally, for instance because a signal ended it, so
// it can match none of the exit codes the tests expect.
struct Result {
  int status = -1;
  std::string out, err;
};

// Binary mode keeps code page 437 bytes and CR LF as they are. A file that cannot be opened reads
// as an empty string, so comparing with "" does not tell a missing file from an empty one.
std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The stream is a temporary: it is flushed and closed at the end of the statement, so a tool
// started right after finds the whole file.
void WriteAll(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// One item record with chosen days, high bid and texts (code page 437 bytes).
std::string Record(const std::string& seller, const std::string& description, int32_t startDay,
                   int32_t endDay, int16_t highBid = 0, const std::string& highBidder = "NONE") {
  std::string r = ItemRecordBytes(seller, description);
  // Stores the low byte first: day 2461396 is hex 258ED4 and goes in as D4 8E 25 00.
  auto put = [&](int offset, uint32_t value, int size) {
    for (int i = 0; i < size; ++i) r[offset + i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  };
  put(0, static_cast<uint32_t>(startDay), 4);
  put(4, static_cast<uint32_t>(endDay), 4);
  // Two bytes at 345 end just where the bidder's name begins at 347; a wider number here would run
  // into it.
  put(345, static_cast<uint16_t>(highBid), 2);
  // Padding first and cutting afterwards gives exactly 50 characters ("Bob" and 47 blanks), so the
  // record keeps its length and the fields behind it stay at their offsets.
  r.replace(347, 50, (highBidder + std::string(50, ' ')).substr(0, 50));
  return r;
}

// 2461396 is 2026-12-21; 2461420 is 2027-01-14.
constexpr int32_t kDec21 = 2461396, kJan14 = 2461420;
// The quotes and the comma matter as much as the accent: they force quoting in the CSV export and
// escaping in the JSON one.
const std::string kCafe = "Caf\x82 \"lamp\", brass";  // the é as code page 437 byte 130

// Gives a test its own temporary root with the door directory inside. Tests lay out files in dir_,
// Run starts the tool there, and the captured output goes beside it in root_, so Files() lists
// what the test and the tool put in the door directory and nothing of the harness.
class ItemsTool : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/lotmara-items-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root_ = pattern;
    dir_ = root_ / "door";
    fs::create_directory(dir_);
  }
  void TearDown() override { fs::remove_all(root_); }

  // Records follow each other with no header or separator, so item n starts at byte (n - 1) * 729.
  // Lengths are not checked here, which lets a test append a broken tail.
  void WriteItems(const std::vector<std::string>& records) {
    std::string bytes;
    for (const std::string& r : records) bytes += r;
    WriteAll(dir_ / "auction.dat", bytes);
  }
  // Item 1 has a bid of 25 from Bob; item 2 keeps the defaults, a bid of 0 and bidder NONE, and
  // ends a day later, on 2027-01-15.
  void WriteStandardItems() {
    WriteItems({Record("Ada Lovelace", kCafe, kDec21, kJan14, 25, "Bob"),
                Record("Bob", "Back\\slash, tab", kDec21, kJan14 + 1)});
  }

  // Runs the tool in the door's directory; its output goes to files outside it.
  // With a user and group, the tool runs as them (the test must be root).
  Result Run(const std::vector<std::string>& args, uid_t uid = 0, gid_t gid = 0) {
    const fs::path out = root_ / "out", err = root_ / "err";
    pid_t pid = ::fork();
    if (pid == 0) {
      // The output files are opened before any change of user, since that user could not create
      // them in root_. The child leaves by _exit, which skips the test program's exit handlers and
      // its copied output buffers; 125, 126 and 127 tell a failed set-up from the 0, 1 and 2
      // expected of the tool.
      if (!std::freopen(out.c_str(), "w", stdout) || !std::freopen(err.c_str(), "w", stderr))
        ::_exit(126);
      // The order matters: once setuid has given up root, the groups can no longer be changed.
      // Clearing the supplementary groups keeps root's own memberships from granting access the
      // user would not have. A uid of 0 means no change.
      if (uid != 0 && (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0))
        ::_exit(125);
      // Coming after the change of user, this also needs that user to have search permission on
      // the directory.
      if (::chdir(dir_.c_str()) != 0) ::_exit(126);
      // The pointers borrow the strings of args, which live until execv replaces the process.
      // execv takes non-const pointers but leaves the strings alone, hence the casts.
      std::vector<char*> argv{const_cast<char*>(LOTMARA_ITEMS_BINARY)};
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    int wstatus = 0;
    ::waitpid(pid, &wstatus, 0);
    Result result;
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    // Read after waitpid has returned, when the child can write no more and both files are
    // complete.
    result.out = ReadAll(out);
    result.err = ReadAll(err);
    return result;
  }

  // A sorted set makes the comparison independent of the order in which the directory hands out
  // its entries.
  std::set<std::string> Files() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.insert(entry.path().filename());
    return names;
  }

  // Run enters dir_, so a test may point it elsewhere to start the tool from another directory;
  // TearDown still clears up, because it goes by root_.
  fs::path root_, dir_;
};

// A JSON reader for the export's shape (an array of flat objects), strict
// enough that a badly escaped text makes it fail.
class Json {
 public:
  using Object = std::map<std::string, std::string>;  // numbers kept as their text
  // The reader moves at_ forward through s_ and does not go back, so one Json object serves for
  // one parse.
  explicit Json(std::string text) : s_(std::move(text)) {}

  // The empty array is taken first; after that a comma must be followed by another object, so
  // "[{...},]" fails. End() refuses anything but blanks behind the closing bracket.
  bool ParseArray(std::vector<Object>& out) {
    if (!Take('[')) return false;
    if (Take(']')) return End();
    do {
      Object object;
      if (!ParseObject(object)) return false;
      out.push_back(object);
    } while (Take(','));
    return Take(']') && End();
  }

 private:
  void Blanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\n' || s_[at_] == '\t' || s_[at_] == '\r')) ++at_;
  }
  // Skips blanks, then consumes c if it comes next. On a mismatch the position stays on the
  // unexpected character, so the caller can try another one.
  bool Take(char c) {
    Blanks();
    if (at_ < s_.size() && s_[at_] == c) return ++at_, true;
    return false;
  }
  bool End() {
    Blanks();
    return at_ == s_.size();
  }
  // An empty object is refused, as a key must follow the brace. A repeated key overwrites the
  // earlier value, so it shows up as a map smaller than expected.
  bool ParseObject(Object& out) {
    if (!Take('{')) return false;
    do {
      std::string key, value;
      if (!ParseString(key) || !Take(':')) return false;
      Blanks();
      if (at_ < s_.size() && s_[at_] == '"') {
        if (!ParseString(value)) return false;
      } else {
        // Only whole numbers are read. In 2.5 the reading stops at the point, and the caller then
        // fails for want of a comma or a brace.
        std::size_t start = at_;
        if (at_ < s_.size() && s_[at_] == '-') ++at_;
        while (at_ < s_.size() && std::isdigit(static_cast<unsigned char>(s_[at_]))) ++at_;
        // Nothing was consumed: the value is neither a string nor a number, such as true, null or
        // a nested object.
        if (at_ == start) return false;
        // The # keeps the number 25 ("#25") apart from the text "25", so a test that compares the
        // value checks its type as well.
        value = "#" + s_.substr(start, at_ - start);
      }
      out[key] = value;
    } while (Take(','));
    return Take('}');
  }
  bool ParseString(std::string& out) {
    if (!Take('"')) return false;
    while (at_ < s_.size()) {
      // Unsigned, because the bytes of UTF-8 text are above 127 and would be negative in a signed
      // char, failing the control character check below.
      unsigned char c = s_[at_++];
      if (c == '"') return true;
      // JSON allows control characters inside a string only in escaped form, so a raw one means
      // the export missed an escape.
      if (c < 0x20) return false;
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= s_.size()) return false;
      char e = s_[at_++];
      if (e == '"' || e == '\\' || e == '/') out += e;
      else if (e == 'n') out += '\n';
      else if (e == 'u' && at_ + 4 <= s_.size()) {
        out += static_cast<char>(std::stoi(s_.substr(at_, 4), nullptr, 16));
        at_ += 4;
      } else return false;
    }
    // The text ran out before the closing quote.
    return false;
  }
  std::string s_;
  std::size_t at_ = 0;
};

// RFC 4180 records: quoted fields with doubled quotes, CR LF between records.
std::vector<std::vector<std::string>> ParseCsv(const std::string& text) {
  // Starting with one row of one empty field means that rows.back().back() exists from the first
  // character on.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    // Fetched anew for each character, since adding a field or a row may move the strings in
    // memory.
    std::string& field = rows.back().back();
    if (quoted) {
      // Inside quotes a doubled quote is one literal quote and a single one ends the quoted part;
      // commas and line breaks are plain text there.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') field += '"', ++i;
      else if (c == '"') quoted = false;
      else field += c;
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      rows.emplace_back(1);
    } else {
      // A lone CR or LF lands here as text. An export with bare LF line ends would therefore come
      // back as too few rows.
      field += c;
    }
  }
  // The CR LF after the last record has opened a row with one empty field, which is no record.
  if (rows.back().size() == 1 && rows.back()[0].empty()) rows.pop_back();
  return rows;
}

// Byte 130 of the stored text must come out as the two UTF-8 bytes of é.
TEST_F(ItemsTool, ListsAndShowsItemsTrimmedAndInUtf8) {
  WriteStandardItems();
  Result list = Run({"list"});
  ASSERT_EQ(list.status, 0) << list.err;
  std::istringstream lines(list.out);
  std::string header, first, second;
  std::getline(lines, header);
  std::getline(lines, first);
  std::getline(lines, second);
  EXPECT_EQ(first, "    1  2027-01-14        25  Ada Lovelace              Caf\u00e9 \"lamp\", brass");
  EXPECT_EQ(second, "    2  2027-01-15         0  Bob                       Back\\slash, tab");

  Result show = Run({"show", "1"});
  ASSERT_EQ(show.status, 0) << show.err;
  // The expected lines include their newline, so blanks left over from a fixed-width field would
  // make the search fail. The minimum bid of 10 comes from ItemRecordBytes, as Record does not set
  // one.
  for (const char* line : {"Listed:             2026-12-21 (day 2461396)\n",
                           "Seller:             Ada Lovelace\n",
                           "Description:        Caf\u00e9 \"lamp\", brass\n",
                           "Minimum bid:        10\n", "High bidder:        Bob\n",
                           "Second bidder:      NONE\n"})
    EXPECT_NE(show.out.find(line), std::string::npos) << line << "\nin\n" << show.out;
}

TEST_F(ItemsTool, JsonExportParsesBackToEveryField) {
  WriteStandardItems();
  Result r = Run({"export", "--json"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<Json::Object> items;
  ASSERT_TRUE(Json(r.out).ParseArray(items)) << r.out;
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0]["number"], "#1");
  EXPECT_EQ(items[0]["startDay"], "#2461396");
  EXPECT_EQ(items[0]["startDate"], "2026-12-21");
  EXPECT_EQ(items[0]["endDate"], "2027-01-14");
  EXPECT_EQ(items[0]["shortDescription"], "Caf\u00e9 \"lamp\", brass");
  EXPECT_EQ(items[0]["highBid"], "#25");
  EXPECT_EQ(items[0]["highBidder"], "Bob");
  EXPECT_EQ(items[0]["highBidderPhone"], "");
  EXPECT_EQ(items[1]["shortDescription"], "Back\\slash, tab");
  // operator[] adds a key it does not find, so looking up further names in items[1] before this
  // count could hide a missing field.
  EXPECT_EQ(items[1].size(), 21u);  // the number, 18 fields and 2 dates
}

TEST_F(ItemsTool, CsvExportQuotesAsRfc4180) {
  WriteStandardItems();
  Result r = Run({"export", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<std::string>> rows = ParseCsv(r.out);
  ASSERT_EQ(rows.size(), 3u) << r.out;
  ASSERT_EQ(rows[0].size(), 21u);
  EXPECT_EQ(rows[0][6], "shortDescription");
  // A comma left unquoted in a description would split it and make that row 22 fields wide.
  for (const auto& row : rows) EXPECT_EQ(row.size(), rows[0].size()) << r.out;
  EXPECT_EQ(rows[1][6], "Caf\u00e9 \"lamp\", brass");
  EXPECT_EQ(rows[0][11], "highBid");
  EXPECT_EQ(rows[1][11], "25");
  EXPECT_EQ(rows[2][6], "Back\\slash, tab");
  // Looks at the raw text as well, to pin the written form: the field in quotes, and its inner
  // quotes doubled.
  EXPECT_NE(r.out.find("\"Caf\u00e9 \"\"lamp\"\", brass\""), std::string::npos);
}

TEST_F(ItemsTool, DeletesThroughTheSellerGuard) {
  WriteItems({Record("Ada", "First", kDec21, kJan14), Record("Bob", "Second", kDec21, kJan14),
              Record("Cy", "Third", kDec21, kJan14)});
  const std::string before = ReadAll(dir_ / "auction.dat");

  // Item 2 is Bob's, so naming Ada must stop the deletion and leave the file the same byte for
  // byte.
  Result refused = Run({"delete", "2", "--seller", "Ada"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_NE(refused.err.find("nothing deleted"), std::string::npos) << refused.err;
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), before);

  // The lower-case name matches the stored "Bob": the guard does not look at case.
  Result guarded = Run({"delete", "2", "--seller", "bob"});
  ASSERT_EQ(guarded.status, 0) << guarded.err;
  EXPECT_NE(guarded.out.find("Deleted item 2: Second"), std::string::npos) << guarded.out;

  Result plain = Run({"delete", "1"});
  ASSERT_EQ(plain.status, 0) << plain.err;
  // With item 2 gone, deleting item 1 takes Ada's record and leaves Cy's, which began at byte 2 *
  // 729 = 1458 of the first file.
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), before.substr(2 * 729));
  // Each removal is in the history and left its seller a notice.
  EXPECT_EQ(Files(), (std::set<std::string>{"1.NTC", "2.NTC", "auction.dat", "auction.hst",
                                            "auction.lck"}));
}

TEST_F(ItemsTool, RefusesBadNumbersAndUsage) {
  WriteStandardItems();
  const std::string before = ReadAll(dir_ / "auction.dat");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  // Status 1 is for a well-formed request that cannot be carried out, 2 for wrong usage. The
  // number 99999999999 is too large and is answered as item 0, while -1 is taken for an option
  // because of its dash.
  const Case cases[] = {
      {{"delete", "3"}, 1, "there is no item 3: the auction holds 2 items"},
      {{"delete", "0"}, 1, "there is no item 0"},
      {{"delete", "99999999999"}, 1, "there is no item 0"},
      {{"show", "3"}, 1, "there is no item 3"},
      {{"show", "x1"}, 2, "not an item number"},
      {{"show", "-1"}, 2, "unknown option '-1'"},
      {{"delete", "1", "--seller"}, 2, "option '--seller' needs a value"},
      {{"export"}, 2, "export: give --json or --csv"},
      {{"export", "--json", "--csv"}, 2, "not both"},
      {{"export", "--xml"}, 2, "unknown option '--xml'"},
      {{"list", "--csv"}, 2, "--csv belongs to export"},
      {{"show", "1", "--seller=Bob"}, 2, "--seller belongs to delete"},
      {{"frobnicate"}, 2, "unknown command"},
      {{}, 2, "no command given"},
      {{"-C", "/nonexistent/door"}, 1, "cannot enter /nonexistent/door"},
      {{"list", "--directory=/nonexistent/door"}, 1, "cannot enter /nonexistent/door"},
  };
  for (const Case& c : cases) {
    Result r = Run(c.args);
    EXPECT_EQ(r.status, c.status) << c.message << "\n" << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refusal leaves standard output empty, so a redirected export does not receive the error
    // text.
    EXPECT_EQ(r.out, "") << c.message;
  }
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), before);
  EXPECT_EQ(Run({"--help"}).status, 0);
  Result version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "lotmara-items 1.0.0\n");
}

// Options go before or after the command, in short, long and --name=value
// forms, and name the directory to work on.
TEST_F(ItemsTool, OptionsBeforeOrAfterTheCommand) {
  WriteStandardItems();
  const Result reference = Run({"export", "--json"});
  ASSERT_EQ(reference.status, 0) << reference.err;
  dir_ = root_;  // run from elsewhere: the directory comes from the option
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-C", "door", "export", "--json"},
        {"export", "--json", "--directory", "door"},
        {"--json", "export", "--directory=door"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, reference.out) << args[0];
  }
  // The page's file and title as options, in either order.
  Result page = Run({"--title=Spring Sale", "export", "-C", "door", "--html=page.html"});
  EXPECT_EQ(page.status, 0) << page.err;
  // (A relative page is the shell's: it lands where the tool was run.)
  EXPECT_NE(ReadAll(dir_ / "page.html").find("Spring Sale"), std::string::npos);
  for (const auto& [args, message] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"list", "--reason=spam", "-C", "door"}, "--reason belongs to delete"},
           {{"export", "--html", "p.html", "--json", "-C", "door"}, "give --html, --json or --csv, one of them"},
           {{"export", "--csv", "--title=T", "-C", "door"}, "--title belongs to --html"},
           {{"history", "--json", "--csv", "-C", "door"}, "not both"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 2) << message;
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
  }
  Result guarded = Run({"delete", "--seller=Somebody Else", "1", "-C", "door"});
  EXPECT_EQ(guarded.status, 1);
  EXPECT_NE(guarded.err.find("not Somebody Else; nothing deleted"), std::string::npos) << guarded.err;
}

// A text a spreadsheet would run as a formula is exported as text; the man
// page says so.
TEST_F(ItemsTool, CsvExportDisarmsFormulas) {
  // Covers a leading =, +, @ and -. The third item has its dash in the middle, which must stay
  // untouched.
  WriteItems({Record("=HYPERLINK(\"http://x\")", "+1 chair", kDec21, kJan14),
              Record("@SUM(A1)", "-5 off", kDec21, kJan14), Record("Plain", "Plain - text", kDec21, kJan14)});
  Result r = Run({"export", "--csv"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The apostrophe goes inside the quoted field, in front of the equals sign; the formula's own
  // quotes are doubled as usual.
  EXPECT_NE(r.out.find(",\"'=HYPERLINK(\"\"http://x\"\")\",'+1 chair,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",'@SUM(A1),'-5 off,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find(",Plain,Plain - text,"), std::string::npos) << r.out;
  EXPECT_NE(ReadAll(fs::path(LOTMARA_SOURCE_DIR) / "docs/lotmara-items.1").find("formula"),
            std::string::npos);
}

// A user who may only read the door's files lists and exports them.
TEST_F(ItemsTool, AReadOnlyUserListsAndExports) {
  // Both chown and the switch to another user in Run need root.
  if (::geteuid() != 0) GTEST_SKIP() << "changing to a read-only user needs root";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody' to run as";
  WriteStandardItems();
  // Laid out beforehand, because the 0750 directory set below lets the group list and enter it but
  // not create files.
  WriteAll(dir_ / "auction.lck", "");
  WriteAll(dir_ / "12.MSG", "Ada Lovelace\r\nBob\r\nCaf\x82 lamp\r\n 25\r\n");
  // The door's group may read; nobody else may do anything.
  for (const fs::path& p : {root_, dir_}) {
    ASSERT_EQ(::chown(p.c_str(), 0, nobody->pw_gid), 0);
    // mkdtemp makes root_ with mode 0700, which would keep the other user from reaching the door
    // directory at all, so it is opened to 0755.
    ASSERT_EQ(::chmod(p.c_str(), p == root_ ? 0755 : 0750), 0);
  }
  for (const char* name : {"auction.dat", "auction.lck", "12.MSG"}) {
    ASSERT_EQ(::chown((dir_ / name).c_str(), 0, nobody->pw_gid), 0);
    ASSERT_EQ(::chmod((dir_ / name).c_str(), 0640), 0);
  }
  const std::string before = ReadAll(dir_ / "auction.dat");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"export", "--csv"}, {"export", "--json"}, {"messages"}}) {
    Result r = Run(args, nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
    EXPECT_NE(r.out.find("Ada Lovelace"), std::string::npos) << args[0] << ": " << r.out;
  }
  // Deleting must fail on the file permissions and not as wrong usage. Run as root the same
  // command would succeed, so this check depends on the change of user.
  Result denied = Run({"delete", "1"}, nobody->pw_uid, nobody->pw_gid);
  EXPECT_EQ(denied.status, 1);
  EXPECT_NE(denied.err.find("Permission denied"), std::string::npos) << denied.err;
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), before);
}

TEST_F(ItemsTool, ListsWaitingMessages) {
  // The first line is the addressee, the third the subject and the fourth the high bid; the blanks
  // around the name and the amount must not reach the listing.
  WriteAll(dir_ / "12.MSG", "Ada Lovelace   \r\nBob\r\nCaf\x82 lamp\r\n 25\r\nBob\r\n");
  WriteAll(dir_ / "3.MSG", "Cy\r\nNONE\r\nA chair\r\n 0\r\n");
  // The number here has a leading zero, and the expected listing has no row for this file.
  WriteAll(dir_ / "03.MSG", "not a message\r\n");
  Result r = Run({"messages"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The order is by number, 3 before 12, although "12.MSG" sorts first as text.
  EXPECT_EQ(r.out,
            "  No.  To                        Subject                         High bid\n"
            "    3  Cy                        A chair                                0\n"
            "   12  Ada Lovelace              Caf\u00e9 lamp                             25\n");
}

// A message an unfinished closing's journal names is not listed: the door
// does not show it either until a closing finishes it.
TEST_F(ItemsTool, MessagesOfAnUnfinishedClosingAreNotListed) {
  WriteAll(dir_ / "3.MSG", "Cy\r\nNONE\r\nA chair\r\n 0\r\n");
  WriteAll(dir_ / "4.MSG", "Ada\r\nBob\r\nA lamp\r\n 9\r\n");
  WriteAll(dir_ / "auction.jnl", "M 4 00000000000000aa 00000000000000bb\n");
  Result r = Run({"messages"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "  No.  To                        Subject                         High bid\n"
            "    3  Cy                        A chair                                0\n");
}

// With a closing left unfinished the numbers listed are about to change:
// deleting by number is refused until a close has finished it.
TEST_F(ItemsTool, DeletingWaitsForAClosingLeftUnfinished) {
  WriteStandardItems();
  WriteAll(dir_ / "auction.jnl", "M 4 00000000000000aa 00000000000000bb\n");
  const std::string items = ReadAll(dir_ / "auction.dat");
  Result r = Run({"delete", "1"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("run 'close' first"), std::string::npos) << r.err;
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), items);
}

// The door's settings file holds for the tool: a closing run from here leaves
// the winner's notice when the sysop turned notices on, and a settings file
// the door could not use stops the tool before it changes anything.
TEST_F(ItemsTool, TheDoorsSettingsHoldForTheToolsWork) {
  struct Case {
    const char* settings;  // nullptr: no settings file
    int status;
    bool notice;
    const char* error;
  };
  for (const Case& c : {Case{nullptr, 0, false, ""}, Case{"bidder-notices = yes\n", 0, true, ""},
                        Case{"max-dayz = 3\n", 1, false, "lotmara.conf line 1: unknown setting 'max-dayz'"}}) {
    fs::remove_all(dir_);
    fs::create_directory(dir_);
    const std::string items = Record("Ada Lovelace", "Oak desk", kDec21, kDec21 + 1, 40, "Bob Smith");
    WriteAll(dir_ / "auction.dat", items);
    if (c.settings) WriteAll(dir_ / "lotmara.conf", c.settings);
    Result r = Run({"close"});
    const std::string what = c.settings ? c.settings : "no settings";
    EXPECT_EQ(r.status, c.status) << what << r.err;
    EXPECT_NE(r.err.find(c.error), std::string::npos) << what << r.err;
    EXPECT_EQ(fs::exists(dir_ / "1.NTC"), c.notice) << what;
    EXPECT_EQ(fs::exists(dir_ / "1.MSG"), c.status == 0) << what;
    if (c.status != 0) {
      EXPECT_EQ(ReadAll(dir_ / "auction.dat"), items) << what;
    }
  }
}

// A directory the door refuses to run in (any user may write to it, or the
// root directory) is refused by the tool too, before it reads or creates
// anything there: a close from cron in the wrong directory says so instead of
// reporting "Closed 0 auctions" beside a new item file and lock.
TEST_F(ItemsTool, ADirectoryTheDoorRefusesIsRefusedAndNothingIsCreated) {
  WriteStandardItems();
  const std::string before = ReadAll(dir_ / "auction.dat");
  const std::string why = "any user may write to it (mode 1777): let only the door's user and group "
                          "write to it (chmod o-w)";
  ASSERT_EQ(::chmod(dir_.c_str(), 01777), 0);
  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{"close"}, {"end", "1"}, {"delete", "1"}, {"list"}}) {
    Result r = Run(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, "lotmara-items: the door's directory " + dir_.string() + " is not safe: " + why + "\n");
    EXPECT_EQ(r.out, "") << args[0];
  }
  EXPECT_EQ(Files(), (std::set<std::string>{"auction.dat"}));
  EXPECT_EQ(ReadAll(dir_ / "auction.dat"), before);
  Result root = Run({"-C", "/", "close"});
  EXPECT_EQ(root.status, 1);
  EXPECT_EQ(root.err, "lotmara-items: the door's directory / is not safe: it is the root directory: give "
                      "the door a directory of its own with --directory\n");
  EXPECT_FALSE(fs::exists("/auction.lck"));
  ::chmod(dir_.c_str(), 0755);
}

// A neighbour holding the lock past the wait: the tool says what the door's
// log says, the lock file and for how long, not only the error's name.
TEST_F(ItemsTool, ALockHeldPastTheWaitIsSaidWithItsReason) {
  WriteStandardItems();
  const int fd = ::open((dir_ / "auction.lck").c_str(), O_RDWR | O_CREAT, 0660);
  ASSERT_GE(fd, 0);
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  ASSERT_EQ(::fcntl(fd, F_SETLK, &fl), 0);
  WriteAll(dir_ / "lotmara.conf", "lock-wait-seconds = 3\n");
  Result r = Run({"close"});
  ::close(fd);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("lotmara-items: auction.lck: not had within 3 seconds; held by process " +
                       std::to_string(::getpid()) + "\n"),
            std::string::npos)
      << r.err;
}

TEST_F(ItemsTool, ReadingCreatesNoFile) {
  for (const char* command : {"list", "export --json", "export --csv", "messages", "show 1"}) {
    std::vector<std::string> args;
    std::istringstream words(command);
    for (std::string w; words >> w;) args.push_back(w);
    Result r = Run(args);
    // The door directory is empty. Listing nothing is a success, whereas asking for item 1 is an
    // error because there is none.
    EXPECT_EQ(r.status, std::string(command) == "show 1" ? 1 : 0) << command << r.err;
  }
  // Even a deletion that finds no item must leave no lock or history file behind.
  EXPECT_EQ(Run({"delete", "1"}).status, 1);
  EXPECT_TRUE(Files().empty());
  // An auction with no file still exports as a valid, empty JSON array.
  EXPECT_EQ(Run({"export", "--json"}).out, "[]\n");
}

// A relative page path is taken from where the tool runs, not from -C's
// directory; a list without an item file says so, naming the directory.
TEST_F(ItemsTool, RelativePathsAreTheShellsAndAMissingItemFileIsSaid) {
  fs::create_directory(root_ / "other");
  WriteAll(root_ / "other" / "auction.dat", Record("Ada", "First", kDec21, kJan14));
  fs::create_directory(dir_ / "www");
  Result page = Run({"-C", "../other", "export", "--html", "www/x.html"});
  EXPECT_EQ(page.status, 0) << page.err;
  EXPECT_NE(ReadAll(dir_ / "www" / "x.html").find("First"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / "other" / "www"));
  Result none = Run({"list"});
  EXPECT_EQ(none.status, 0) << none.err;
  EXPECT_EQ(none.out, "No items: there is no item file auction.dat in " + dir_.string() + ".\n");
  // A close in a directory without the auction (a cron line without -C) says
  // so and leaves nothing behind, rather than starting an auction there.
  Result close = Run({"close"});
  EXPECT_EQ(close.status, 0) << close.err;
  EXPECT_EQ(close.out, "No auctions to close: there is no item file auction.dat in " + dir_.string() + ".\n");
  EXPECT_EQ(Files(), std::set<std::string>{"www"});
  WriteAll(dir_ / "auction.dat", "");
  EXPECT_EQ(Run({"list"}).out, "No items.\n");
}

// Regression: the page was written through the fixed name "<page>.tmp": a FIFO
// there hung the export, a hard link there had its target overwritten, and
// another user's file there became the page, still that user's. Now the page
// goes through the door's one replace, and nothing beside it is touched.
TEST_F(ItemsTool, ThePageIsNeverWrittenThroughWhatStandsBesideIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root to make";
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) GTEST_SKIP() << "no user 'nobody'";
  WriteStandardItems();
  const fs::path www = root_ / "www", page = www / "page.html", victim = root_ / "victim";
  struct Plant {
    const char* what;
    fs::path at;
  };
  const Plant plants[] = {{"a FIFO", www / "page.html.tmp"},
                          {"a hard link", www / "page.html.tmp"},
                          {"another user's file", www / "page.html.tmp"},
                          {"a symbolic link at the page's own name", page}};
  const mode_t mask = ::umask(0);
  ::umask(mask);
  for (const Plant& plant : plants) {
    SCOPED_TRACE(plant.what);
    fs::remove_all(www);
    fs::create_directory(www);
    WriteAll(victim, "the victim's own text\n");
    const std::string kind = plant.what;
    if (kind == "a FIFO") {
      ASSERT_EQ(::mkfifo(plant.at.c_str(), 0666), 0);
    }
    if (kind == "a hard link") fs::create_hard_link(victim, plant.at);
    if (kind == "another user's file") {
      WriteAll(plant.at, "planted\n");
      ASSERT_EQ(::chown(plant.at.c_str(), nobody->pw_uid, nobody->pw_gid), 0);
      ASSERT_EQ(::chmod(plant.at.c_str(), 0666), 0);
    }
    if (kind.find("symbolic") != std::string::npos) fs::create_symlink(victim, plant.at);
    Result r = Run({"export", "--html", page.string()});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string html = ReadAll(page);
    EXPECT_NE(html.find("Ada Lovelace"), std::string::npos);
    EXPECT_EQ(html.substr(html.size() - 8), "</html>\n");
    struct stat st {};
    ASSERT_EQ(::lstat(page.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid()) << "the page belongs to who wrote it";
    EXPECT_EQ(st.st_mode & 07777, 0644u & ~mask);
    EXPECT_EQ(ReadAll(victim), "the victim's own text\n");
    if (kind == "a FIFO") {
      EXPECT_TRUE(fs::is_fifo(plant.at));
    }
    if (kind == "another user's file") {
      EXPECT_EQ(ReadAll(plant.at), "planted\n");
    }
    std::set<std::string> left;
    for (const auto& e : fs::directory_iterator(www)) left.insert(e.path().filename());
    std::set<std::string> expected = {"page.html", plant.at.filename()};
    EXPECT_EQ(left, expected) << "a temporary file was left";
  }
}

// Twenty exports at once, and exports that cannot be made: each done whole
// or refused with the system's own reason, the page as it was.
TEST_F(ItemsTool, ExportsAtOnceAndRefusedExportsLeaveAWholePage) {
  WriteStandardItems();
  const fs::path www = root_ / "www", page = www / "page.html";
  fs::create_directory(www);
  std::vector<pid_t> children;
  for (int i = 0; i < 20; ++i) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const std::string err = (root_ / ("err" + std::to_string(i))).string();
      if (!std::freopen(err.c_str(), "w", stderr) || ::chdir(dir_.c_str()) != 0) ::_exit(126);
      ::execl(LOTMARA_ITEMS_BINARY, LOTMARA_ITEMS_BINARY, "export", "--html", page.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    children.push_back(pid);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    int wstatus = 0;
    ::waitpid(children[i], &wstatus, 0);
    EXPECT_TRUE(WIFEXITED(wstatus) && WEXITSTATUS(wstatus) == 0)
        << "export " << i << ": " << ReadAll(root_ / ("err" + std::to_string(i)));
  }
  const std::string whole = ReadAll(page);
  EXPECT_EQ(whole.substr(whole.size() - 8), "</html>\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(www), fs::directory_iterator()), 1)
      << "a temporary file was left";

  // Refused: a directory at the page's name, a directory that does not exist,
  // and one the tool may not write (as another user).
  fs::create_directory(www / "dir.html");
  struct Refusal {
    fs::path at;
    const char* reason;
    bool asNobody;
  };
  const passwd* nobody = ::geteuid() == 0 ? ::getpwnam("nobody") : nullptr;
  std::vector<Refusal> refusals = {{www / "dir.html", "Is a directory", false},
                                   {root_ / "none" / "page.html", "No such file or directory", false}};
  if (nobody != nullptr) refusals.push_back({page, "Permission denied", true});
  for (const Refusal& refusal : refusals) {
    SCOPED_TRACE(refusal.at.string());
    if (refusal.asNobody) {
      // Nobody may read the items, not write beside the page.
      WriteAll(dir_ / "auction.lck", "");
      for (const fs::path& p : {root_, dir_, www, dir_ / "auction.dat", dir_ / "auction.lck"})
        ::chmod(p.c_str(), fs::is_directory(p) ? 0755 : 0644);
    }
    Result r = refusal.asNobody ? Run({"export", "--html", refusal.at.string()}, nobody->pw_uid, nobody->pw_gid)
                                : Run({"export", "--html", refusal.at.string()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "lotmara-items: " + refusal.at.string() + ": " + refusal.reason + "\n");
  }
  EXPECT_EQ(ReadAll(page), whole);
}

// Regression: two sales alike in seller, description, listing and end day
// showed as one in the history and both its exports.
TEST_F(ItemsTool, TwoListingsAlikeAreTwoSalesInTheHistoryAndItsExports) {
  const int32_t today = TodayJulianDay();
  const std::string lamp = Record("Ada Lovelace", "Brass lamp", today - 3, today, 40, "Bob");
  WriteItems({lamp, lamp});
  ASSERT_EQ(Run({"close"}).out, "Closed 2 auctions\n");
  auto count = [](const std::string& text, const std::string& what) {
    int n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(Run({"history"}).out, "Brass lamp"), 2);
  EXPECT_EQ(count(Run({"history", "--json"}).out, "\"shortDescription\": \"Brass lamp\""), 2);
  EXPECT_EQ(count(Run({"history", "--csv"}).out, ",Brass lamp,"), 2);
}

TEST_F(ItemsTool, DamagedRecordCountFailsButShowsTheWholeRecords) {
  // The file is 829 bytes long: one whole record of 729 and 100 bytes over.
  WriteItems({Record("Ada", "First", kDec21, kJan14), std::string(100, 'x')});
  Result r = Run({"list"});
  // The damage shows in the exit status and on standard error, while the whole record is still
  // listed on standard output.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("First"), std::string::npos);
  EXPECT_NE(r.err.find("100 bytes past the last whole record"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace lotmara::testing
