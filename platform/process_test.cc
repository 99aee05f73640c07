/*
 * Tests starting, waiting for and ending processes, with this test executable as its own child.
 * The parent side puts kChildFlag before a mode name; in the new process the initializer of
 * kRanAsChild finds the flag, runs childMain and exits before main. A child answers by its exit
 * status, through a file, or by holding a loopback connection. That connection tells the parent
 * that the child is running, and closing it lets the child finish. The functions at the end,
 * outside the unnamed namespace, can also be called from other test sources.
 */
#include "platform/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/fs.h"
#include "platform/process_test_support.h"
#include "platform/socket.h"
#include "platform/test_temp_dir.h"

namespace platform {
namespace {

// What a child must not outlive when its parent goes away.
constexpr auto kChildHoldLimit = std::chrono::seconds(60);

// The child side. Its standard streams are the null device, so it answers
// by exit status and, for the arguments, by a file.
int childMain(const std::vector<std::string>& args) {
  // 100 stands for a missing or unknown mode, or a wrong number of arguments, apart from the 0, 1
  // and 2 with which the checking modes answer.
  if (args.empty()) return 100;
  const std::string& mode = args[0];
  if (mode == "exit" && args.size() == 2) {
    return static_cast<int>(std::strtoul(args[1].c_str(), nullptr, 10));
  }
  if (mode == "args" && args.size() >= 2) {
    // Each argument after the output path, NUL-terminated.
    std::string out;
    // Index 2 skips the mode and the output path. The NUL after each argument keeps empty ones
    // visible: "a" and "" give a, NUL, NUL.
    for (std::size_t i = 2; i < args.size(); ++i) out += args[i] + '\0';
    Result<WriteFile> file = createExclusive(args[1], 0600);
    if (!file.ok() || !file->write(out).ok() || !file->close().ok()) return 1;
    return 0;
  }
  if (mode == "cwd" && args.size() == 3) {
    // The relative name resolves only if the child's current directory is the one the parent asked
    // for.
    Result<std::string> content = readWholeFile(args[1]);  // relative
    return content.ok() && *content == args[2] ? 0 : 1;
  }
  if (mode == "stdio") return stdioIsNullDevice() ? 0 : 1;
  if (mode == "env" && args.size() == 3) {
    const std::optional<std::string> value = getEnv(args[1]);
    // Unset has a status of its own, so that a removed variable is told apart from one with
    // another value, even an empty one.
    if (!value) return 2;
    return *value == args[2] ? 0 : 1;
  }
  if (mode == "hold" && args.size() == 2) {
    Result<Socket> socket = connectLoopback(
        static_cast<std::uint16_t>(std::strtoul(args[1].c_str(), nullptr, 10)));
    if (!socket.ok()) return 1;
    char buffer[64];
    // Set once, outside the loop, so that received bytes do not extend the child's life.
    const Deadline deadline = Clock::now() + kChildHoldLimit;
    for (;;) {
      Result<std::size_t> got =
          socket->receive(buffer, sizeof buffer, deadline);
      if (!got.ok()) return 1;
      // Zero bytes is the end of the stream: the parent has closed its side, which is the normal
      // end of this mode.
      if (*got == 0) return 0;
    }
  }
  if (mode == "abort") std::abort();
  if (mode == "print" && args.size() == 2) {
    // No line ends, which Windows' text mode would widen.
    std::fputs(("out " + args[1] + ";").c_str(), stdout);
    // Both streams may lead to one file. Without this flush the buffered "out" text could reach it
    // after the "err" text, and the order the tests compare would change.
    std::fflush(stdout);
    std::fputs(("err " + args[1] + ";").c_str(), stderr);
    std::fflush(stderr);
    return 0;
  }
  if (mode == "write-handle" && args.size() == 3) {
    return writeToInheritedHandle(args[1], args[2]) ? 0 : 1;
  }
  if (mode == "hold-with-grandchild" && args.size() == 2) {
    // The grandchild is left in our group; it holds a connection of its own.
    Result<std::string> self = executablePath();
    if (!self.ok()) return 1;
    LaunchOptions options;
    options.program = *self;
    options.args = {kChildFlag, "hold", args[1]};
    // The Child is dropped at once, which neither waits for the grandchild nor ends it.
    if (!launch(options).ok()) return 1;
    // This process then connects to the same port itself, so the parent accepts two connections,
    // one for each process.
    return childMain({"hold", args[1]});
  }
  return 100;
}

// Before GoogleTest sees the arguments: a child runs its mode and ends.
[[maybe_unused]] const bool kRanAsChild = [] {
  // main has not started yet, so there is no argv to use; the arguments come from the system.
  const std::vector<std::string> args = commandLineArgs();
  if (args.empty() || args[0] != kChildFlag) return false;
  std::exit(childMain(std::vector<std::string>(args.begin() + 1, args.end())));
}();

std::string selfPath() {
  Result<std::string> self = executablePath();
  EXPECT_TRUE(self.ok()) << self.status().message();
  return self.ok() ? *self : std::string();
}

// The flag must come first, where kRanAsChild looks for it. A child started without it would run
// the whole test suite again, and so start children of its own.
std::vector<std::string> childArgs(
    const std::vector<std::string>& modeAndArgs) {
  std::vector<std::string> args = {kChildFlag};
  args.insert(args.end(), modeAndArgs.begin(), modeAndArgs.end());
  return args;
}

TEST(ExecutablePath, NamesThisProgram) {
  const std::string self = selfPath();
  ASSERT_FALSE(self.empty());
  EXPECT_TRUE(exists(self).ok());
  // Ties the test to the executable's file name, which must contain "platform_test".
  EXPECT_NE(self.find("platform_test"), std::string::npos) << self;
  EXPECT_TRUE(isDirectory(parentPath(self)).ok()) << self;
}

TEST(GetEnv, TellsEmptyFromUnset) {
  setEnvironmentForTest("MF_PLATFORM_TEST_EMPTY", "");
  EXPECT_EQ(getEnv("MF_PLATFORM_TEST_EMPTY"), std::optional<std::string>(""));
  EXPECT_EQ(getEnv("MF_PLATFORM_TEST_NEVER_SET"), std::nullopt);
  const std::string longValue(5000, 'v');  // past any first buffer
  setEnvironmentForTest("MF_PLATFORM_TEST_LONG", longValue);
  EXPECT_EQ(getEnv("MF_PLATFORM_TEST_LONG"), longValue);
}

TEST(RunProcess, YieldsTheExitStatus) {
  TestTempDir dir;
  for (std::uint32_t status : exitStatusesToCheck()) {
    SCOPED_TRACE(status);
    EXPECT_EQ(runChild({"exit", std::to_string(status)}, dir.path()), status);
  }
}

TEST(RunProcess, ArgumentsArriveIntactFromAProgramPathWithSpaces) {
  TestTempDir dir;
  // A copy of this program whose own path needs quoting.
  Result<std::string> image = readWholeFile(selfPath());
  ASSERT_TRUE(image.ok()) << image.status().message();
  const std::string program = dir / "child program \xc3\xbc.exe";
  {
    // Mode 0700 makes the copy executable. It must be closed before it is run, as Linux refuses to
    // execute a file that is open for writing.
    Result<WriteFile> copy = createExclusive(program, 0700);
    ASSERT_TRUE(copy.ok()) << copy.status().message();
    ASSERT_TRUE(copy->write(*image).ok());
    ASSERT_TRUE(copy->close().ok());
  }
  // Arguments that are easily damaged on the way: an empty one, quotes, and backslashes before a
  // quote or at the end, which matter when Windows joins everything into one command line; also
  // text that a shell would expand and an option that GoogleTest would obey. The literal with \xb6
  // is split because the hex escape would otherwise take in the letters "de" that follow.
  const std::vector<std::string> sent = {
      "plain",
      "",
      "two words",
      "tab\there",
      "say \"hi\"",
      "\"",
      "a\\\"b",
      "C:\\path\\",
      "C:\\my dir\\",
      "trailing\\\\",
      "\xc3\xbcnic\xc3\xb6"
      "de \xe6\x97\xa5",
      "%PATH%",
      "*",
      "--gtest_list_tests",
      "--user-data-dir=C:\\Users\\Jo "
      "Do\\AppData\\Roaming\\MarrowFields\\Browser",
  };
  const std::string out = dir / "args.bin";
  // The output path becomes args[1] in childMain, so what the child writes from index 2 on is
  // exactly `sent`.
  std::vector<std::string> args = childArgs({"args", out});
  args.insert(args.end(), sent.begin(), sent.end());
  Result<std::uint32_t> status = runProcess(program, args, dir.path());
  ASSERT_TRUE(status.ok()) << status.status().message();
  ASSERT_EQ(*status, 0u);

  Result<std::string> written = readWholeFile(out);
  ASSERT_TRUE(written.ok()) << written.status().message();
  std::vector<std::string> got;
  std::string_view rest = *written;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\0');
    // Also keeps the loop finite: npos + 1 wraps to 0, and remove_prefix(0) would never shorten
    // `rest`.
    ASSERT_NE(end, std::string_view::npos);
    got.emplace_back(rest.substr(0, end));
    rest.remove_prefix(end + 1);
  }
  EXPECT_EQ(got, sent);
}

TEST(RunProcess, StartsInTheWorkingDirectory) {
  TestTempDir dir;
  const std::string work = dir / "work dir \xc3\xa9";
  ASSERT_TRUE(createDirectories(work, 0700).ok());
  writeNewFile(joinPath(work, "marker"), "in work");
  EXPECT_EQ(runChild({"cwd", "marker", "in work"}, work), 0u);
  // The check can fail: elsewhere there is no marker.
  EXPECT_EQ(runChild({"cwd", "marker", "in work"}, dir.path()), 1u);
}

TEST(RunProcess, StandardStreamsAreTheNullDevice) {
  TestTempDir dir;
  EXPECT_EQ(runChild({"stdio"}, dir.path()), 0u);
}

TEST(RunProcess, ChildGetsOurEnvironment) {
  TestTempDir dir;
  // The "=" inside the value checks that the entry is split only at the first one, after the name.
  const std::string value = "wert mit \xc3\xbc, = und Leerzeichen";
  setEnvironmentForTest("MF_PLATFORM_TEST_VALUE", value);
  EXPECT_EQ(runChild({"env", "MF_PLATFORM_TEST_VALUE", value}, dir.path()), 0u);
  // The empty last argument only makes up the count of three that the "env" mode requires; 2 is
  // its answer for an unset variable.
  EXPECT_EQ(runChild({"env", "MF_PLATFORM_TEST_NEVER_SET", ""}, dir.path()),
            2u);
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
  TestTempDir dir;
  ASSERT_TRUE(createDirectories(dir / "a directory.exe", 0700).ok());
  struct Case {
    std::string program;
    // When false, the error code is left unchecked and only the form of the message counts.
    bool notFound;
  };
  const Case cases[] = {
      {dir / "no such program.exe", true},
      {joinPath(dir / "no such dir", "program.exe"), true},
      {dir / "a directory.exe", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Result<std::uint32_t> status = runProcess(c.program, {"x"}, dir.path());
    ASSERT_FALSE(status.ok());
    // rfind with position 0 can match only at the start, so this is a "starts with" test. The size
    // check after it makes sure that some system text follows the prefix.
    EXPECT_EQ(
        status.status().message().rfind("fork/exec " + c.program + ": ", 0), 0u)
        << status.status().message();
    EXPECT_GT(status.status().message().size(),
              ("fork/exec " + c.program + ": ").size());
    if (c.notFound) {
      EXPECT_EQ(status.status().code(), Code::kNotFound)
          << status.status().message();
    }
  }
}

TEST(RunProcess, ReportsAnUnusableWorkingDirectory) {
  TestTempDir dir;
  writeNewFile(dir / "file", "");
  struct Case {
    std::string directory;
    Code code;
  };
  // A path that leads through a file counts as not found; only a path that itself ends at a file
  // is kNotDirectory.
  const Case cases[] = {
      {dir / "gone", Code::kNotFound},
      {joinPath(dir / "gone", "deeper"), Code::kNotFound},
      {joinPath(dir / "file", "deeper"), Code::kNotFound},
      {dir / "file", Code::kNotDirectory},
  };
  const std::string self = selfPath();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.directory);
    Result<std::uint32_t> status =
        runProcess(self, childArgs({"exit", "0"}), c.directory);
    // The program could have run, so the failure comes from launch's own check of the directory,
    // before any process is made.
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.status().code(), c.code) << status.status().message();
    const std::string prefix = "chdir " + c.directory + ": ";
    EXPECT_EQ(status.status().message().rfind(prefix, 0), 0u)
        << status.status().message();
    EXPECT_GT(status.status().message().size(), prefix.size());
  }
}

TEST(RunProcess, ChildHoldsNoCopyOfOurListener) {
  Result<Listener> listener = Listener::openLoopback(0);
  ASSERT_TRUE(listener.ok()) << listener.status().message();
  // The port is read before the call, while the listener is still open; the lambda closes it
  // later, once the child is running.
  expectPortFreeWhileChildRuns(listener->port(), [&] { listener->close(); });
}

// Accepts one connection, giving up after `limit` so that a child that
// never connects fails the test instead of hanging it.
Result<Socket> acceptWithin(Listener& listener, std::chrono::seconds limit) {
  Result<Wakeup> giveUp = Wakeup::create();
  if (!giveUp.ok()) return giveUp.status();
  std::mutex mutex;
  std::condition_variable done;
  bool accepted = false;
  std::thread timer([&] {
    std::unique_lock lock(mutex);
    // The predicate is tested before the first wait, so an accept that finishes before this thread
    // gets here is not missed, and a spurious wakeup does not fire `giveUp`.
    if (!done.wait_for(lock, limit, [&] { return accepted; })) giveUp->fire();
  });
  Result<Socket> socket = listener.accept(&*giveUp);
  {
    // Setting the flag under the mutex closes the gap between the timer's test and its sleep. A
    // notify falling into that gap would be lost, and the join below would last for the full
    // limit.
    std::lock_guard lock(mutex);
    accepted = true;
  }
  done.notify_one();
  // Needed on success and failure alike: the timer uses this function's locals, and destroying a
  // thread that was not joined ends the program.
  timer.join();
  return socket;
}

LaunchOptions childOptions(const std::vector<std::string>& modeAndArgs) {
  LaunchOptions options;
  options.program = selfPath();
  options.args = childArgs(modeAndArgs);
  return options;
}

std::string textOf(const std::string& path) {
  Result<std::string> text = readWholeFile(path);
  // The error text in parentheses takes the place of the content, so a failed comparison shows why
  // the file could not be read.
  return text.ok() ? *text : "(" + text.status().message() + ")";
}

ExitStatus launchAndWait(const LaunchOptions& options) {
  Result<Child> child = launch(options);
  EXPECT_TRUE(child.ok()) << child.status().message();
  // 1000 is more than a POSIX exit status can be, so a failed launch is not taken for a child's
  // answer.
  if (!child.ok()) return ExitStatus{1000, 0};
  Result<ExitStatus> ended = child->wait(Clock::now() + kChildHoldLimit);
  EXPECT_TRUE(ended.ok()) << ended.status().message();
  return ended.ok() ? *ended : ExitStatus{1000, 0};
}

TEST(Launch, WaitReadsTheExitStatusAndKeepsIt) {
  for (std::uint32_t status : exitStatusesToCheck()) {
    SCOPED_TRACE(status);
    Result<Child> child =
        launch(childOptions({"exit", std::to_string(status)}));
    ASSERT_TRUE(child.ok()) << child.status().message();
    Result<ExitStatus> ended = child->wait(Clock::now() + kChildHoldLimit);
    ASSERT_TRUE(ended.ok()) << ended.status().message();
    EXPECT_EQ(ended->code, status);
    EXPECT_EQ(ended->signal, 0);
    // Asked again, even with a deadline already past, the same answer.
    Result<ExitStatus> again = child->wait(Clock::now());
    // On POSIX the first wait has already reaped the child and another waitpid would fail; the
    // answer comes from the stored `ended_`, before the deadline is looked at.
    ASSERT_TRUE(again.ok()) << again.status().message();
    EXPECT_EQ(again->code, status);
  }
}

TEST(Launch, AChildPastTheDeadlineIsEndedWithItsGroup) {
  Result<Listener> control = Listener::openLoopback(0);
  ASSERT_TRUE(control.ok()) << control.status().message();
  LaunchOptions options =
      childOptions({"hold-with-grandchild", std::to_string(control->port())});
  // The grandchild is launched without ownGroup and so stays in the child's group, where endGroup
  // reaches it.
  options.ownGroup = true;
  Result<Child> child = launch(options);
  ASSERT_TRUE(child.ok()) << child.status().message();
  // Both connected: the child and the grandchild run.
  Result<Socket> first = acceptWithin(*control, kChildHoldLimit);
  ASSERT_TRUE(first.ok()) << first.status().message();
  Result<Socket> second = acceptWithin(*control, kChildHoldLimit);
  ASSERT_TRUE(second.ok()) << second.status().message();

  // Both processes hold their connections for up to 60 seconds, so 100 milliseconds is bound to
  // run out first.
  Result<ExitStatus> early =
      child->wait(Clock::now() + std::chrono::milliseconds(100));
  ASSERT_FALSE(early.ok());
  EXPECT_EQ(early.status().code(), Code::kTimeout) << early.status().message();

  // Only sends the end; the wait that follows collects the status. On POSIX, the later call that
  // finds no process left gets ESRCH, which endGroup counts as success.
  ASSERT_TRUE(child->endGroup().ok());
  Result<ExitStatus> ended = child->wait(Clock::now() + kChildHoldLimit);
  ASSERT_TRUE(ended.ok()) << ended.status().message();
  // A killed child shows a signal and code 0 on POSIX, but Windows reports no signal, so either
  // field may tell.
  EXPECT_TRUE(ended->signal != 0 || ended->code != 0)
      << "ended as if it had finished";
  // The grandchild went too: its connection ends long before its own
  // time limit would end it.
  for (Result<Socket>* held : {&first, &second}) {
    char buffer[16];
    Result<std::size_t> got = (*held)->receive(
        buffer, sizeof buffer, Clock::now() + kChildHoldLimit / 2);
    // End of stream or a connection error both mean that the holder is gone. Only a timeout, after
    // 30 of the 60 seconds it could hold on, means that it still runs.
    EXPECT_TRUE(!got.ok() ? got.status().code() != Code::kTimeout : *got == 0)
        << "a process of the group still holds its connection";
  }
  // Ending it again, with nothing left, is no error.
  EXPECT_TRUE(child->endGroup().ok());
}

TEST(Launch, AProgramThatDoesNotExistKeepsTheSystemError) {
  TestTempDir dir;
  LaunchOptions options;
  options.program = dir / "no such program.exe";
  // The output file can be made here, so the error has to be about the program.
  options.stdio = LaunchOptions::Stdio::kFile;
  options.outputFile = dir / "out.txt";
  options.ownGroup = true;
  Result<Child> child = launch(options);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.status().code(), Code::kNotFound);
  const std::string prefix = "fork/exec " + options.program + ": ";
  EXPECT_EQ(child.status().message().rfind(prefix, 0), 0u)
      << child.status().message();
  EXPECT_GT(child.status().message().size(), prefix.size());

  // An output file that cannot be made is named as such.
  options = childOptions({"exit", "0"});
  options.stdio = LaunchOptions::Stdio::kFile;
  // The program is good this time and the file's folder is missing, so the message must start with
  // "open" and not "fork/exec".
  options.outputFile = joinPath(dir / "no such dir", "out.txt");
  child = launch(options);
  ASSERT_FALSE(child.ok());
  EXPECT_EQ(child.status().code(), Code::kNotFound);
  EXPECT_EQ(
      child.status().message().rfind("open " + options.outputFile + ": ", 0),
      0u)
      << child.status().message();
}

TEST(Launch, OutputAndErrorGoToTheFile) {
  TestTempDir dir;
  LaunchOptions options = childOptions({"print", "one"});
  options.stdio = LaunchOptions::Stdio::kFile;
  options.outputFile = dir / "out.txt";
  EXPECT_EQ(launchAndWait(options).code, 0u);
  // On POSIX the error stream is a duplicate of the output stream and shares its file position, so
  // the second text follows the first instead of overwriting it.
  EXPECT_EQ(textOf(options.outputFile), "out one;err one;");
  // Emptied first, unless appended to.
  options.args = childArgs({"print", "two"});
  EXPECT_EQ(launchAndWait(options).code, 0u);
  EXPECT_EQ(textOf(options.outputFile), "out two;err two;");
  options.args = childArgs({"print", "three"});
  options.appendOutput = true;
  EXPECT_EQ(launchAndWait(options).code, 0u);
  EXPECT_EQ(textOf(options.outputFile), "out two;err two;out three;err three;");
}

TEST(Launch, EnvironmentChangesSetAndRemove) {
  setEnvironmentForTest("MF_PLATFORM_TEST_GONE", "here");
  setEnvironmentForTest("MF_PLATFORM_TEST_KEPT", "kept");
  const std::vector<LaunchOptions::EnvChange> changes = {
      {"MF_PLATFORM_TEST_GONE", std::nullopt},
      {"MF_PLATFORM_TEST_NEW", "new \xc3\xbc = value"},
  };
  struct Case {
    std::string name;
    std::string value;
    std::uint32_t want;
  };
  // The first expects 2, unset, and its empty value only fills the argument count. The last is not
  // among the changes and shows that other variables still pass through.
  const Case cases[] = {
      {"MF_PLATFORM_TEST_GONE", "", 2},
      {"MF_PLATFORM_TEST_NEW", "new \xc3\xbc = value", 0},
      {"MF_PLATFORM_TEST_KEPT", "kept", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LaunchOptions options = childOptions({"env", c.name, c.value});
    options.environment = changes;
    EXPECT_EQ(launchAndWait(options).code, c.want);
  }
}

}  // namespace

std::uint32_t runChild(const std::vector<std::string>& modeAndArgs,
                       const std::string& workingDirectory) {
  Result<std::uint32_t> status =
      runProcess(selfPath(), childArgs(modeAndArgs), workingDirectory);
  EXPECT_TRUE(status.ok()) << status.status().message();
  return status.ok() ? *status : 1000;
}

// Starts a child that holds a connection to `control`, closes our listener on `port` and opens the
// port again. That fails if the child inherited a copy of the listener, since the copy would keep
// the port in use.
void expectPortFreeWhileChildRuns(
    std::uint16_t port, const std::function<void()>& closeOurListener) {
  TestTempDir dir;
  Result<Listener> control = Listener::openLoopback(0);
  ASSERT_TRUE(control.ok()) << control.status().message();
  Result<Wakeup> childEnded = Wakeup::create();
  ASSERT_TRUE(childEnded.ok()) << childEnded.status().message();

  // Written by the runner thread and read only after the join, so it needs no lock.
  std::optional<Result<std::uint32_t>> outcome;
  // runProcess blocks until the child ends, so it needs a thread of its own. Firing `childEnded`
  // releases the accept below when the child ends without ever connecting.
  std::thread runner([&] {
    outcome.emplace(runProcess(
        selfPath(), childArgs({"hold", std::to_string(control->port())}),
        dir.path()));
    childEnded->fire();
  });
  // Once the child has connected it is surely running.
  Result<Socket> held = control->accept(&*childEnded);
  if (held.ok()) {
    closeOurListener();
    Result<Listener> again = Listener::openLoopback(port);
    // Non-fatal on purpose, as is the failure below: an ASSERT returning from here would skip the
    // join and destroy a running thread.
    EXPECT_TRUE(again.ok()) << "the child still holds port " << port << ": "
                            << again.status().message();
    held->close();  // the child reads end of stream and exits
  } else {
    ADD_FAILURE() << "the child never connected: " << held.status().message();
  }
  runner.join();
  ASSERT_TRUE(outcome.has_value());
  ASSERT_TRUE(outcome->ok()) << outcome->status().message();
  // The first star opens the optional, the second the Result. A status of 0 shows that the child
  // saw the connection close and did not run into its own time limit.
  EXPECT_EQ(**outcome, 0u);
}

}  // namespace platform
