/*
 * Runs the file helpers against the real file system, along with the settings, defaults, keychain
 * and resource lookups that rest on them. The fixture makes a fresh sandbox directory for its
 * tests and removes it afterwards. The library finds its sandbox through the "sandbox_directory"
 * setting, so a test that points this elsewhere sets it back to the fixture's path before going
 * on. Many tests loop over a table of named cases, and failed calls are judged by the errno code
 * left in the caller's Error. The test of temporary directories does without the fixture, because
 * it forks and watches what the child's exit removes.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "platform/foundation/files.h"
#include "platform/foundation/resources.h"
#include "platform/foundation/settings.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/user_defaults.h"
#include "platform/security/keychain.h"

namespace platform {
namespace {

// GoogleTest builds a new object of this class for each TEST_F, so no path is carried from one
// test to the next. Settings do outlive the object, which is why TearDown has to clear one.
class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override { sandbox_ = files::makeFreshSandbox("files"); }
  void TearDown() override {
    files::removeItem(sandbox_);
    // The bundle test points this setting into the sandbox that was just removed. Left in place,
    // it would send later resource lookups to a directory that is gone.
    settings::set("resources_directory", Value());
  }
  // Holds no trailing slash: the tests append "/Documents" and the like and compare the result for
  // equality.
  std::string sandbox_;
};

TEST_F(FilesTest, SandboxDirectoriesAreMadeOnDemand) {
  EXPECT_EQ(files::sandboxDirectory(), sandbox_);
  EXPECT_EQ(files::documentsDirectory(), sandbox_ + "/Documents");
  // Asking for the path is what makes the directory. The next check looks at the disk itself,
  // since a correct string alone would not prove that.
  EXPECT_EQ(files::cachesDirectory(), sandbox_ + "/Library/Caches");
  EXPECT_TRUE(files::isDirectory(sandbox_ + "/Library/Caches"));
  EXPECT_TRUE(files::isDirectory(files::temporaryDirectory()));
  // A directory checked before and removed since (a test's sandbox, a cleaner) is made again.
  ASSERT_TRUE(files::removeItem(sandbox_ + "/Library"));
  // A helper that only remembered having made the directory would still return the right string
  // here, so the disk is looked at again afterwards.
  EXPECT_EQ(files::cachesDirectory(), sandbox_ + "/Library/Caches");
  EXPECT_TRUE(files::isDirectory(sandbox_ + "/Library/Caches"));
}

TEST_F(FilesTest, DirectoriesAreOwnerOnlyAndOthersDirectoriesAreRefused) {
  std::string made = files::join(sandbox_, "a/b/c");
  ASSERT_TRUE(files::createDirectories(made));
  // The levels in between are checked as well as the last one: a recursive create could give its
  // mode to "c" alone and leave "a" open to others.
  for (const char* dir : {"a", "a/b", "a/b/c"}) {
    struct stat st;
    ASSERT_EQ(::stat(files::join(sandbox_, dir).c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 0777, 0700u) << dir;
  }
  // Each spoil function takes a directory that was made properly and turns it into one that must
  // be refused.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> spoil;
  } cases[] = {
      {"others can write", [](const std::string& d) { ::chmod(d.c_str(), 0777); }},
      {"group can write", [](const std::string& d) { ::chmod(d.c_str(), 0770); }},
      {"another user's", [](const std::string& d) { ASSERT_EQ(::chown(d.c_str(), ::geteuid() + 1, -1), 0); }},
  };
  for (const auto& c : cases) {
    std::string dir = files::join(sandbox_, std::string("spoilt-") + c.name);
    ASSERT_TRUE(files::createDirectories(dir));
    c.spoil(dir);
    Error error;
    // The directory exists by now, so this call has nothing to make. It must still examine the
    // owner and mode of what it finds instead of taking existence for success.
    EXPECT_FALSE(files::createDirectories(dir, &error)) << c.name;
    EXPECT_EQ(error.code, EPERM) << c.name;
    EXPECT_FALSE(files::createDirectories(files::join(dir, "below"))) << c.name;  // nor anything beneath it
    // Nothing is stored in a refused sandbox.
    settings::set("sandbox_directory", Value(dir));
    // The defaults are reloaded after the setting changes, so that they work from the spoilt
    // sandbox and not from what was read earlier.
    UserDefaults::reloadFromDisk();
    EXPECT_FALSE(UserDefaults::standard().setPersistentDomain(Value{{"k", 1}}, "dom")) << c.name;
    // Preferences live under Library, so its absence shows that the refused write did not even
    // start on the directories leading to its file.
    EXPECT_FALSE(files::exists(files::join(dir, "Library"))) << c.name;
    settings::set("sandbox_directory", Value(sandbox_));
  }
  // A path spelt through a refused directory is the directory it names that is checked and made.
  EXPECT_TRUE(files::createDirectories(files::join(sandbox_, "spoilt-others can write/../through/./spelt//")));
  // The ".." cancels the spoilt name, and the "." and the doubled slash drop out, which leaves
  // "through/spelt" directly in the sandbox. The spoilt directory is still there with mode 0777
  // but is no part of that path.
  EXPECT_TRUE(files::isDirectory(files::join(sandbox_, "through/spelt")));
  // A sticky directory that everyone can write in (as /tmp) may hold a private one.
  std::string sticky = files::join(sandbox_, "sticky");
  ASSERT_TRUE(files::createDirectories(sticky));
  ::chmod(sticky.c_str(), 01777);
  // The write bits are the same as in the refused "others can write" case. The sticky bit makes
  // the difference: it keeps other users from renaming or removing an entry they do not own.
  EXPECT_TRUE(files::createDirectories(files::join(sticky, "mine")));
}

TEST_F(FilesTest, FailuresSayWhy) {
  // The five bytes serve both sides of the size limit: a limit of 4 gives EFBIG in the table, and
  // a limit of 5 reads the file after the loop.
  ASSERT_TRUE(files::writeFileAtomically(files::join(sandbox_, "file"), std::string_view("12345")));
  ASSERT_TRUE(files::createDirectories(files::join(sandbox_, "dir")));
  // The call returns whether the operation succeeded, so false is expected throughout, and code is
  // the errno value that must come with it.
  struct Case {
    const char* name;
    std::function<bool(Error*)> call;
    int code;
  } cases[] = {
      {"empty path", [](Error* e) { return files::createDirectories("", e); }, EINVAL},
      {"below a file", [&](Error* e) { return files::createDirectories(files::join(sandbox_, "file/below"), e); }, ENOTDIR},
      {"missing", [&](Error* e) { return files::readRegularFile(files::join(sandbox_, "none"), 100, e).has_value(); }, ENOENT},
      {"a directory", [&](Error* e) { return files::readRegularFile(files::join(sandbox_, "dir"), 100, e).has_value(); }, EINVAL},
      {"too large", [&](Error* e) { return files::readRegularFile(files::join(sandbox_, "file"), 4, e).has_value(); }, EFBIG},
      {"a name too long", [&](Error* e) { return files::createDirectories(files::join(sandbox_, std::string(300, 'a')), e); },
       ENAMETOOLONG},
      {"no file name", [&](Error* e) { return files::writeFileAtomically(sandbox_ + "/dir/", std::string_view("x"), e); },
       EINVAL},
      {"relative, in a working directory that is gone",
       [&](Error* e) {
         // The working directory belongs to the whole process. An open descriptor leads back to it
         // without depending on any path.
         const int here = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
         const std::string gone = files::join(sandbox_, "gone");
         // The order matters: the directory is made, entered and only then removed, which leaves
         // the process in a directory that has no name any more. The && stops rmdir from running
         // if the step into it failed.
         EXPECT_TRUE(files::createDirectories(gone) && ::chdir(gone.c_str()) == 0 && ::rmdir(gone.c_str()) == 0);
         const bool made = files::createDirectories("relative", e);
         // Goes back before the case returns; otherwise relative paths in the rest of the process
         // would fail too.
         EXPECT_EQ(::fchdir(here), 0);
         ::close(here);
         return made;
       },
       ENOENT},
  };
  for (const Case& c : cases) {
    // A new Error for each case, so that a call that fails without filling it in cannot pass on
    // the code of the case before.
    Error error;
    EXPECT_FALSE(c.call(&error)) << c.name;
    EXPECT_EQ(error.code, c.code) << c.name;
  }
  EXPECT_EQ(files::readRegularFile(files::join(sandbox_, "file"), 5), "12345") << "at the limit it is read";
}

TEST_F(FilesTest, StaleTemporaryCopiesAreKnownByTheWritersName) {
  const std::string dir = files::join(sandbox_, "store");
  ASSERT_TRUE(files::createDirectories(dir));
  // What the atomic writers name their copies ("<file>.tmp.<pid>.<n>"), and names that only look alike.
  struct Case {
    const char* name;
    // Whether the clean-up must delete the file. "a.json.tmp.12.3" splits into the file "a.json",
    // pid 12 and counter 3, so it goes. "a.json.tmp.12" lacks the counter, ".tmp.1.2" has no file
    // name in front, and "a.keychain.tmp.1.2" has the right form but is turned down by the
    // caller's filter.
    bool removed;
  } cases[] = {{"a.json.tmp.12.3", true},   {"b.c.json.tmp.1.0", true},  {"a.json.tmp.12", false},
               {"a.json.tmp.x.3", false},   {"a.json.tmp.12.3b", false}, {"a.jsontmp.12.3", false},
               {"a.json.tmp..3", false},    {".tmp.1.2", false},         {"a.keychain.tmp.1.2", false},
               {"a.json", false}};
  for (const Case& c : cases) ASSERT_TRUE(files::writeFileAtomically(files::join(dir, c.name), std::string_view("x")));
  {
    // The lock is held for this block only, around the removal, and is released before the results
    // are checked.
    files::DirectoryLock lock(dir);
    ASSERT_TRUE(lock.locked());
    // The filter is given the name with the ".tmp.<pid>.<n>" ending taken off; with the ending
    // still on, no copy would end in ".json". This lets a store clean up after its own kind of
    // file and leave the others.
    files::removeStaleTemporaries(dir, [](std::string_view file) {
      // The size test comes first so that substr never starts past the end, and it also turns down
      // a bare ".json".
      return file.size() > 5 && file.substr(file.size() - 5) == ".json";
    });
  }
  for (const Case& c : cases) EXPECT_EQ(files::exists(files::join(dir, c.name)), !c.removed) << c.name;
  // A lock on a directory that does not exist is reported through locked(), so callers have to ask
  // before they rely on it.
  EXPECT_FALSE(files::DirectoryLock(files::join(sandbox_, "missing")).locked());
}

TEST_F(FilesTest, WithoutASettingTheSandboxIsInTheUsersDataHome) {
  const char* before = std::getenv("XDG_DATA_HOME");
  // The text is copied because setenv may invalidate the pointer from getenv. Afterwards that
  // pointer only tells whether the variable was set at all, which decides between restoring and
  // unsetting it.
  std::string saved = before ? before : "";
  ::setenv("XDG_DATA_HOME", sandbox_.c_str(), 1);
  settings::set("sandbox_directory", Value(""));
  // The data home is itself the fixture's sandbox, so TearDown also removes what the defaults and
  // the keychain write here.
  const std::string expected = sandbox_ + "/tessel/sandbox";
  EXPECT_EQ(files::sandboxDirectory(), expected);
  EXPECT_EQ(UserDefaults::preferencesDirectory(), expected + "/Library/Preferences");
  security::Keychain keychain("probe");
  EXPECT_EQ(keychain.path(), expected + "/Library/Keychains/probe.keychain");
  EXPECT_EQ(keychain.setPassword("s", "a", Bytes{1}), security::kKeychainSuccess);
  // Nothing in this test made the Keychains directory, so a file on disk shows that storing the
  // password made the directories above it.
  EXPECT_TRUE(files::isRegularFile(keychain.path()));
  if (before) {
    ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  settings::set("sandbox_directory", Value(sandbox_));
}

TEST_F(FilesTest, AtomicWritesReplaceWholeFilesOwnerOnly) {
  std::string path = files::join(files::cachesDirectory(), "CERT");
  ASSERT_TRUE(files::writeFileAtomically(path, std::string_view("first, a longer text")));
  // Shorter than the first text and with a zero byte inside: leftover bytes of the old file or a
  // write that stops at the zero would both show in the comparison.
  ASSERT_TRUE(files::writeFileAtomically(path, Bytes{'s', 0, 'x'}));
  EXPECT_EQ(files::readFile(path), (Bytes{'s', 0, 'x'}));
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The unflushed form replaces the same way, and leaves no temporary file beside.
  ASSERT_TRUE(files::writeFileReplacing(path, std::string_view("a longer text again")));
  ASSERT_TRUE(files::writeFileReplacing(path, std::string_view("r")));
  EXPECT_EQ(files::readText(path), std::optional<std::string>("r"));
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(files::cachesDirectory()))
    names.push_back(entry.path().filename().string());
  // One name in the listing means that neither way of writing, after two writes each, left its
  // temporary copy in the directory.
  EXPECT_EQ(names, std::vector<std::string>{"CERT"});

  // A failed write (no parent directory) reports the error and leaves nothing behind.
  Error error;
  EXPECT_FALSE(files::writeFileAtomically(sandbox_ + "/missing/file", std::string_view("x"), &error));
  EXPECT_EQ(error.domain, kPOSIXErrorDomain);
  EXPECT_EQ(error.code, ENOENT);
  // Cleared so that the ENOENT checked next comes from this call and not from the one before.
  error = Error();
  EXPECT_FALSE(files::writeFileReplacing(sandbox_ + "/missing/file", std::string_view("x"), &error));
  EXPECT_EQ(error.code, ENOENT);
  EXPECT_FALSE(files::readFile(sandbox_ + "/missing/file", &error));
  EXPECT_EQ(error.code, ENOENT);

  EXPECT_TRUE(files::removeItem(files::cachesDirectory()));
  // Uses the path saved at the start. Calling cachesDirectory() again would make the directory
  // anew.
  EXPECT_FALSE(files::exists(path));
  EXPECT_TRUE(files::removeItem(path));  // nothing left is success
}

TEST_F(FilesTest, InPlaceWritesAndTruncationTouchOnlyThisUsersRegularFiles) {
  const std::string dir = files::cachesDirectory();
  const std::string file = files::join(dir, "log"), target = files::join(dir, "target");
  struct stat st;
  // Made when missing (0600), then rewritten in the same file: a shorter text leaves nothing of the longer one.
  ASSERT_TRUE(files::writeFileInPlace(file, std::string_view("a longer first text")));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The inode number tells a rewrite from a replacement: a new file renamed over the old one would
  // have a different number.
  const ino_t inode = st.st_ino;
  ::chmod(file.c_str(), 0644);
  // The mode was widened to 0644 just before, so the 0600 found below was set by this write and is
  // not left from the file's creation. The truncation further down is tested the same way.
  ASSERT_TRUE(files::writeFileInPlace(file, std::string_view("short")));
  EXPECT_EQ(files::readText(file), std::optional<std::string>("short"));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_ino, inode);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::chmod(file.c_str(), 0644);
  ASSERT_TRUE(files::truncateFile(file));
  EXPECT_EQ(files::readText(file), std::optional<std::string>(""));
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(files::truncateFile(file));  // already empty

  // Nothing else is written or emptied: a link (its target keeps its bytes), a directory, a FIFO (without
  // blocking); truncation makes no missing file.
  ASSERT_TRUE(files::writeFileReplacing(target, std::string_view("keep")));
  const std::string link = files::join(dir, "link"), fifo = files::join(dir, "fifo");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The FIFO has no reader, so an ordinary open for writing would hang the test here. Only the
  // error's domain is compared, not the code, which need not be the same for a link, a directory
  // and a FIFO.
  for (const std::string& path : {link, dir, fifo}) {
    Error error;
    EXPECT_FALSE(files::truncateFile(path, &error)) << path;
    EXPECT_EQ(error.domain, kPOSIXErrorDomain) << path;
    error = Error();
    EXPECT_FALSE(files::writeFileInPlace(path, std::string_view("x"), &error)) << path;
    EXPECT_EQ(error.domain, kPOSIXErrorDomain) << path;
  }
  EXPECT_FALSE(files::truncateFile(files::join(dir, "missing")));
  EXPECT_FALSE(files::exists(files::join(dir, "missing")));
  EXPECT_EQ(files::readText(target), std::optional<std::string>("keep"));
}

// Files that open for writing but are no regular file of this user: a FIFO with a reader, another user's file.
// Neither is emptied, written or given a new mode.
TEST_F(FilesTest, InPlaceWritesAndTruncationRefuseWhatOpensButIsNotThisUsersRegularFile) {
  const std::string dir = files::cachesDirectory();
  const std::string fifo = files::join(dir, "fifo"), foreign = files::join(dir, "foreign");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Without O_NONBLOCK this open would wait for a writer. With a reader in place, a non-blocking
  // open for writing succeeds, so the refusal has to come from examining what was opened.
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  std::vector<std::string> paths{fifo};
  ASSERT_TRUE(files::writeFileReplacing(foreign, std::string_view("theirs")));
  ::chmod(foreign.c_str(), 0644);
  // Giving a file away needs privileges. Where that fails only the FIFO is tried, and the checks
  // on the foreign file at the end still hold because nothing touched it. A group of -1 leaves the
  // group as it is.
  if (::chown(foreign.c_str(), ::geteuid() + 1, static_cast<gid_t>(-1)) == 0) paths.push_back(foreign);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Error error;
    EXPECT_FALSE(files::truncateFile(path, &error));
    EXPECT_EQ(error.domain, kPOSIXErrorDomain);
    EXPECT_EQ(error.code, EINVAL);
    error = Error();
    EXPECT_FALSE(files::writeFileInPlace(path, std::string_view("x"), &error));
    EXPECT_EQ(error.domain, kPOSIXErrorDomain);
    EXPECT_EQ(error.code, EINVAL);
  }
  char byte;
  // With no writer left read returns 0, and with one still open it returns -1; a byte that got
  // through would make it 1.
  EXPECT_LE(::read(reader, &byte, 1), 0);  // nothing was written into the FIFO
  ::close(reader);
  struct stat st;
  ASSERT_EQ(::stat(foreign.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(files::readText(foreign), std::optional<std::string>("theirs"));
}

// A process whose standard input is closed gets descriptor 0 for the next file it opens: that is a file too.
TEST_F(FilesTest, InPlaceWritesAndTruncationTakeDescriptorZero) {
  const std::string file = files::join(files::cachesDirectory(), "log");
  ASSERT_TRUE(files::writeFileInPlace(file, std::string_view("before")));
  // Keeps standard input open under another number so that it can be put back. Until then the
  // results are held in plain variables and no assertion runs.
  const int saved = ::dup(0);
  ASSERT_GE(saved, 0);
  ::close(0);
  // open returns the lowest free number, which is 0 here. Code that took only numbers above 0 for
  // success would fail on it.
  const bool emptied = files::truncateFile(file);  // 0 is free again after each
  const bool wrote = files::writeFileInPlace(file, std::string_view("text"));
  ::dup2(saved, 0);
  ::close(saved);
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(wrote);
  EXPECT_EQ(files::readText(file), std::optional<std::string>("text"));
}

TEST_F(FilesTest, AFilesStampTellsEveryChangeOnceSettled) {
  const std::string dir = files::cachesDirectory();
  const std::string file = files::join(dir, "stamped");
  // Nothing for what is missing or no regular file, and nothing for a file changed within the settle time.
  EXPECT_FALSE(files::settledFileStamp(file, 0));
  EXPECT_FALSE(files::settledFileStamp(dir, 0));
  ASSERT_TRUE(files::writeFileAtomically(file, std::string_view("first")));
  // Uses the default settle time, and the file was written a moment ago. The next call passes 0
  // and gets a stamp at once.
  EXPECT_FALSE(files::settledFileStamp(file));
  auto before = files::settledFileStamp(file, 0);
  ASSERT_TRUE(before);
  EXPECT_EQ(files::settledFileStamp(file, 0), before);  // unchanged
  // Every way of changing the file gives another stamp, also when its size and write time stay as they were.
  // (Each change a few ms after the last: the file system's clock moves in steps of a few ms.)
  struct Case {
    const char* what;
    std::function<void()> change;
  } cases[] = {
      {"replaced with as many bytes", [&] { files::writeFileAtomically(file, std::string_view("other")); }},
      {"rewritten in place", [&] { files::writeFileInPlace(file, std::string_view("third")); }},
      {"write time put back",
       [&] {
         // The old times are read before the rewrite and set again after it. "forth" has five
         // bytes like the texts before it, so size and write time both match the earlier state.
         // The inode's change time still moves, as utimensat cannot set it, so a stamp made of
         // size and write time alone would miss this case.
         struct stat st {};
         ::stat(file.c_str(), &st);
         files::writeFileInPlace(file, std::string_view("forth"));
         const timespec back[2] = {st.st_atim, st.st_mtim};
         ::utimensat(AT_FDCWD, file.c_str(), back, 0);
       }},
  };
  for (const auto& c : cases) {
    ::usleep(20'000);
    c.change();
    const auto after = files::settledFileStamp(file, 0);
    ASSERT_TRUE(after) << c.what;
    EXPECT_NE(*after, *before) << c.what;
    // Each change is compared with the state just before it, not with the first one.
    before = after;
  }
  // A time set ahead is no settled time.
  const timespec ahead[2] = {{::time(nullptr) + 3600, 0}, {::time(nullptr) + 3600, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), ahead, 0), 0);
  // The write time lies an hour ahead, so the file's age is negative and even a settle time of 0
  // is not reached.
  EXPECT_FALSE(files::settledFileStamp(file, 0));
}

TEST_F(FilesTest, FreeSpaceOfTheFileSystem) {
  auto free = files::freeSpace(sandbox_);
  auto total = files::totalSpace(sandbox_);
  ASSERT_TRUE(free && total);
  EXPECT_LE(*free, *total);
  // A missing path gives no value; the helper does not fall back to the nearest parent that
  // exists.
  EXPECT_FALSE(files::freeSpace(sandbox_ + "/does/not/exist"));
}

// A process's temporary directories go with everything in them when it exits; a child it forked leaves its
// parent's alone when the child exits.
TEST(TemporaryDirectories, GoWhenTheProcessThatMadeThemExits) {
  // Made before the fork, so the child inherits whatever the process has noted for removal at exit
  // and has to leave this directory out.
  const std::string parents = files::makeTemporaryDirectory("parent");
  // rfind with position 0 can match only at the start, so this is a test for the prefix.
  EXPECT_EQ(parents.rfind(files::join(std::filesystem::temp_directory_path().string(), "tessel-parent-"), 0), 0u)
      << parents;
  ASSERT_TRUE(files::writeFileAtomically(parents + "/kept", std::string_view("x")));
  // The child makes its directory in its own memory after the fork, so the name has to come back
  // through a pipe.
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::close(fds[0]);
    const std::string own = files::makeTemporaryDirectory("child");
    // A file inside a subdirectory, so that removing the child's directory has to go down through
    // its contents.
    bool written = files::createDirectories(own + "/inner") &&
                   files::writeFileAtomically(own + "/inner/file", std::string_view("y"));
    written = written && ::write(fds[1], own.data(), own.size()) == static_cast<ssize_t>(own.size());
    ::close(fds[1]);
    // exit runs the handlers registered for the end of the process, which _exit would skip.
    // Leaving the test by return would instead have the child go on with the remaining tests. The
    // outcome travels in the exit status, since assertions made here would not reach the parent's
    // results.
    std::exit(written ? 0 : 1);
  }
  ::close(fds[1]);
  std::string childs;
  char buf[256];
  // Reads until the end of the pipe, which comes only when no write end is open. That is why the
  // parent closed its own copy first.
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) childs.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  // The directory disappears while the child exits, so it is looked for only after the child has
  // ended.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  // An empty name would let the next check pass without testing anything.
  ASSERT_FALSE(childs.empty());
  EXPECT_FALSE(files::exists(childs));
  EXPECT_TRUE(files::isRegularFile(parents + "/kept"));
}

TEST_F(FilesTest, ResourceBundlesAndScaleVariants) {
  std::string root = files::join(sandbox_, "res");
  std::string bundle = files::join(root, "TesselResource.bundle");
  ASSERT_TRUE(files::createDirectories(bundle));
  files::writeFileAtomically(files::join(bundle, "logozq@3x.png"), std::string_view("3"));
  files::writeFileAtomically(files::join(bundle, "close@2x.png"), std::string_view("2"));
  files::writeFileAtomically(files::join(bundle, "plain.png"), std::string_view("1"));
  settings::set("resources_directory", Value(root));

  auto path = resources::bundlePath("TesselResource");
  ASSERT_EQ(path, bundle);
  EXPECT_FALSE(resources::bundlePath("QNTAResource"));
  // This path does lead to the bundle that exists, so the refusal is about the form of the name
  // and not about a missing directory.
  EXPECT_FALSE(resources::bundlePath("../res/TesselResource"));

  struct Case {
    const char* name;
    const char* ext;
    // The file name expected inside the bundle, or nullopt when nothing may be found.
    std::optional<std::string> file;
  };
  // A name without a scale takes the variant that is there: "logozq" finds the @3x file and
  // "close" the @2x one. A name that spells out its scale gets no substitute, so "logozq@2x" finds
  // nothing although @3x exists.
  const Case cases[] = {
      {"logozq@3x.png", "", "logozq@3x.png"}, {"logozq", "png", "logozq@3x.png"}, {"logozq.png", "", "logozq@3x.png"},
      {"close", "png", "close@2x.png"},        {"plain", "png", "plain.png"},      {"logozq@2x", "png", std::nullopt},
      {"missing", "png", std::nullopt},        {"../x", "png", std::nullopt},
  };
  for (const auto& c : cases) {
    auto found = resources::pathForResource(*path, c.name, c.ext);
    EXPECT_EQ(found, c.file ? std::optional(files::join(bundle, *c.file)) : std::nullopt) << c.name;
  }
  // The scale is read from the name alone, as no such file exists: the digit after "@" counts, and
  // a name without one is scale 1.
  EXPECT_EQ(resources::scaleOf("a/b/logozq@3x.png"), 3);
  EXPECT_EQ(resources::scaleOf("close@2x.png"), 2);
  EXPECT_EQ(resources::scaleOf("plain.png"), 1);
  EXPECT_EQ(localizedString("一键登录"), "一键登录");
}

}  // namespace
}  // namespace platform
