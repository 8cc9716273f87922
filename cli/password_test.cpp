#include "cli/password.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "cli/args.h"

namespace vorn::cli {
namespace {

// Standard input from /dev/null for the length of a test: a pipe never gets a prompt.
class NoTerminal {
 public:
  NoTerminal() : saved_(dup(0)) {
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    close(null);
  }
  ~NoTerminal() {
    dup2(saved_, 0);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Password, GivenPasswordIsKeptWithoutAsking) {
  NoTerminal quiet;
  Args args;
  args.password = "given";
  args.password_given = true;
  std::string error;
  EXPECT_TRUE(GetPassword(&args, "a.qel", true, &error));
  EXPECT_EQ(args.password, "given");
}

TEST(Password, NoTerminalMeansNoPrompt) {
  NoTerminal quiet;
  std::string line = "untouched";
  EXPECT_FALSE(ReadHidden("Password: ", &line));
  for (bool new_archive : {false, true}) {
    Args args;
    std::string error;
    EXPECT_FALSE(GetPassword(&args, "a.qel", new_archive, &error));
    // A new archive is not encrypted yet: the message says why nothing was asked.
    EXPECT_EQ(error, new_archive ? "there is no terminal to ask for the new archive's password on: give it with "
                                   "-p<password>"
                                 : "the archive is encrypted: it needs a password (give it with -p<password>)");
    EXPECT_FALSE(args.password_given);
    EXPECT_TRUE(args.password.empty());
  }
}

}  // namespace
}  // namespace vorn::cli
