// The shell driven without a window: the command line, drops on either half, the ways into the
// screens and the routing of service requests.
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "gui/app.h"
#include "gui/desktop.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/task.h"
#include "tests/support/headless_imgui.h"

namespace fs = std::filesystem;

namespace {

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(testing::TempDir()) / ("shell_" + std::to_string(getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "folder.qel");
    fs::create_directories(dir_ / "photos");
    for (const char* name : {"a.txt", "b.txt", "ARCHIVE.QEL", "old.vorn"}) std::ofstream(dir_ / name) << "x";
    // A gzip file without an archive's name: foreign by its contents alone.
    gzFile gz = gzopen((dir_ / "data.bin").c_str(), "wb");
    ASSERT_TRUE(gz);
    gzputs(gz, "some text inside a gzip stream");
    gzclose(gz);
    Home();
  }
  void TearDown() override { fs::remove_all(dir_); }

  static void Home() {
    g_screen = 0;
    g_comp_in[0] = g_comp_out[0] = g_dec_in[0] = g_dec_out[0] = '\0';
    g_comp_items.clear();
    g_app.busy = false;
    int w, h;
    app::TakeWantedSize(&w, &h);
  }
  std::string P(const std::string& leaf) const { return (dir_ / leaf).string(); }
  static void Open(std::vector<std::string> args) {
    args.insert(args.begin(), "vorn_gui");
    app::OpenCommandLine(args);
  }

  fs::path dir_;
};

TEST_F(Shell, ABarePathOpensTheScreenOfItsKind) {
  struct Case {
    const char* leaf;
    int screen;
  } const cases[] = {
      {"ARCHIVE.QEL", 2},  // an own archive by its name, in any case
      {"old.vorn", 2},
      {"data.bin", 2},     // a foreign archive by its contents
      {"folder.qel", 1},   // a folder is compressed whatever its name
      {"a.txt", 1},
      {"photos", 1},
      {"missing.txt", 1},
  };
  for (const Case& c : cases) {
    Home();
    Open({P(c.leaf), P("a.txt")});  // further arguments are ignored
    EXPECT_EQ(g_screen, c.screen) << c.leaf;
    EXPECT_EQ(std::string(c.screen == 2 ? g_dec_in : g_comp_in), P(c.leaf)) << c.leaf;
  }
  // The extract screen proposes the archive's folder, the compress screen an archive beside the input.
  Home();
  Open({P("ARCHIVE.QEL")});
  EXPECT_EQ(std::string(g_dec_out), dir_.string() + "/");
  Home();
  Open({"a.qel"});
  EXPECT_EQ(std::string(g_dec_out), ".");
  Home();
  Open({P("a.txt")});
  EXPECT_EQ(std::string(g_comp_out), P("a.qel"));
  Home();
  Open({});
  EXPECT_EQ(g_screen, 0);
}

TEST_F(Shell, CompressAndExtractRequests) {
  Open({"--compress", P("a.txt"), P("b.txt"), P("photos")});
  EXPECT_EQ(g_screen, 1);
  EXPECT_EQ(std::string(g_comp_in), "2 files and 1 folder in " + dir_.string() + "/");
  EXPECT_EQ(g_comp_items, (std::vector<std::string>{P("a.txt"), P("b.txt"), P("photos")}));
  EXPECT_EQ(std::string(g_comp_out), P(dir_.filename().string() + ".qel"));
  int w = 0, h = 0;
  EXPECT_TRUE(app::TakeWantedSize(&w, &h));
  EXPECT_EQ(w, 860);
  EXPECT_EQ(h, 790);

  EXPECT_EQ(app::InputSummary({P("photos"), P("folder.qel")}), "2 folders in " + dir_.string() + "/");
  EXPECT_EQ(app::InputSummary({"a", "b"}), "2 files in .");
  EXPECT_EQ(app::InputSummary({P("a.txt"), P("photos"), P("folder.qel")}),
            "1 file and 2 folders in " + dir_.string() + "/");

  Home();
  Open({"--compress", P("a.txt")});
  EXPECT_EQ(std::string(g_comp_in), P("a.txt"));
  EXPECT_TRUE(g_comp_items.empty());

  // A compress request's list file is read; a user's file named by it stays where it is.
  Home();
  std::ofstream(P("inputs.txt")) << P("a.txt") << "\n" << P("photos") << "\n";
  Open({"--compress", "--list", P("inputs.txt")});
  EXPECT_EQ(std::string(g_comp_in), "1 file and 1 folder in " + dir_.string() + "/");
  EXPECT_TRUE(fs::exists(P("inputs.txt")));
  Home();
  Open({"--compress", "--list", P("none.txt")});
  EXPECT_EQ(g_screen, 0);

  Home();
  Open({"--extract", P("data.bin")});
  EXPECT_EQ(g_screen, 2);
  EXPECT_EQ(std::string(g_dec_in), P("data.bin"));
  EXPECT_TRUE(app::TakeWantedSize(&w, &h));
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 830);
  // "--extract" with two archives is a bare path of its own: compressed.
  Home();
  Open({"--extract", P("ARCHIVE.QEL"), P("old.vorn")});
  EXPECT_EQ(g_screen, 1);
  EXPECT_EQ(std::string(g_comp_in), "--extract");

  // While a job runs nothing changes, not even the screen.
  Home();
  g_app.busy = true;
  Open({"--compress", P("a.txt"), P("b.txt")});
  Open({P("ARCHIVE.QEL")});
  EXPECT_EQ(g_screen, 0);
  EXPECT_TRUE(g_comp_items.empty());
  g_app.busy = false;
}

TEST_F(Shell, EnteringTheCompressScreenResetsItsFormAndStartsAFreshLog) {
  for (int round = 0; round < 2; ++round) {
    g_tier = 3;
    g_encrypt = true;
    SetText(g_pw, "secret");
    SetText(g_dec_pw, "other");
    g_app.log("an old line", false);
    g_app.finished = true;
    GoCompress(P("a.txt"));
    EXPECT_EQ(g_tier, 1);
    EXPECT_FALSE(g_encrypt);
    EXPECT_EQ(g_pw[0], '\0');
    EXPECT_EQ(g_dec_pw[0], '\0');
    EXPECT_FALSE(g_app.finished);
    std::lock_guard<std::mutex> lock(g_app.log_mutex);
    ASSERT_EQ(g_app.log_lines.size(), 2u);
    EXPECT_NE(g_app.log_lines[0].find("] Avelor 1.1.5 ready."), std::string::npos) << g_app.log_lines[0];
    EXPECT_NE(g_app.log_lines[1].find("] Ready for compression task."), std::string::npos);
  }
  const int choices[][2] = {{-5, 0}, {0, 0}, {1, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {100, 3}};
  for (auto [percent, choice] : choices) EXPECT_EQ(RecoveryChoice(percent), choice) << percent;
}

// A drop reaches the screens in the next frame: on the home screen the left half compresses and
// the right half (from the middle on) extracts; a folder on the right half does nothing.
TEST_F(Shell, DropsOnEitherHalfOfTheWindow) {
  HeadlessImGui gui;
  ImGui::GetIO().DisplaySize = ImVec2(900, 520);
  auto drop = [&](const std::string& path, float x) {
    app::Drop(path, x);
    ImGui::NewFrame();
    app::Frame();
    ImGui::Render();
  };
  struct Case {
    int screen_before;
    const char* leaf;
    float x;
    int screen_after;
  } const cases[] = {
      {0, "a.txt", 10, 1},        {0, "a.txt", 449.9f, 1}, {0, "ARCHIVE.QEL", 449, 1}, {0, "ARCHIVE.QEL", 450, 2},
      {0, "data.bin", 880, 2},    {0, "photos", 700, 0},   {0, "photos", 100, 1},      {1, "ARCHIVE.QEL", 880, 1},
      {2, "photos", 100, 2},      {2, "a.txt", 100, 2},
  };
  for (const Case& c : cases) {
    Home();
    g_screen = c.screen_before;
    drop(P(c.leaf), c.x);
    EXPECT_EQ(g_screen, c.screen_after) << c.leaf << " at " << c.x;
    if (c.screen_after == 2 && c.screen_before != 2) {
      EXPECT_EQ(std::string(g_dec_in), P(c.leaf));
    }
    if (c.screen_after == 1) {
      EXPECT_EQ(std::string(g_comp_in), P(c.leaf)) << c.leaf;
    }
  }
  // A drop during a job is lost, not kept for later.
  Home();
  g_app.busy = true;
  drop(P("a.txt"), 10);
  g_app.busy = false;
  ImGui::NewFrame();
  app::Frame();
  ImGui::Render();
  EXPECT_EQ(g_screen, 0);
}

TEST(Desktop, ServiceRequestsGoToThisWindowOrACopy) {
  struct Case {
    const char* name;
    std::vector<std::string> paths;
    bool here;
    std::vector<std::string> args;
  } const cases[] = {
      {"extract", {"/a.zip"}, true, {"--extract", "/a.zip"}},
      {"extract", {"/a.zip", "/b.qel", "/c.7z"}, false, {"--task", "extract-to", "/a.zip", "/b.qel", "/c.7z"}},
      {"compress", {"/f", "/g", "/d/"}, true, {"--compress", "/f", "/g", "/d/"}},
      {"compress", {"/f"}, true, {"--compress", "/f"}},
      {"test", {"/a.qel"}, false, {"--task", "test", "/a.qel"}},
      {"convert", {"/a.zip", "/b.rar"}, false, {"--task", "convert", "/a.zip", "/b.rar"}},
  };
  for (const Case& c : cases) {
    const ServiceRoute route = RouteService(c.name, c.paths);
    EXPECT_EQ(route.here, c.here) << c.name << " " << c.paths.size();
    EXPECT_EQ(route.args, c.args) << c.name << " " << c.paths.size();
  }
  EXPECT_FALSE(mac::ExecutablePath().empty());
}

TEST(Desktop, ALongListReachesACopyThroughAListFileOfItsOwn) {
  const std::vector<std::string> few = {"--task", "test", "/a.qel", "/b.qel"};
  EXPECT_EQ(CopyArguments(few), few);
  std::vector<std::string> many = {"--task", "convert"};
  for (int i = 0; i < 3000; ++i) many.push_back("/some/rather/long/folder/name/archive number " + std::to_string(i) + ".zip");
  const std::vector<std::string> copy = CopyArguments(many);
  ASSERT_EQ(copy.size(), 4u);
  EXPECT_EQ(copy[2], "--list");
  // The copy reads the paths back, in order, and the list file is gone after.
  ASSERT_TRUE(app::ParseCommandLine({"vorn_gui", copy[0], copy[1], copy[2], copy[3]}));
  EXPECT_EQ(g_task.items, std::vector<std::string>(many.begin() + 2, many.end()));
  EXPECT_FALSE(fs::exists(copy[3]));
  g_task = Task();
  g_app.task = false;

  std::vector<std::string> compress = {"--compress"};
  compress.insert(compress.end(), many.begin() + 2, many.end());
  EXPECT_EQ(CopyArguments(compress).size(), 3u);
  fs::remove(CopyArguments(compress)[2]);
  // A path with a line break cannot go into a list file: the long command line stays.
  compress.push_back("/a\nb");
  EXPECT_EQ(CopyArguments(compress), compress);
  EXPECT_EQ(CopyArguments({"--extract", "/a.qel"}), (std::vector<std::string>{"--extract", "/a.qel"}));
}

TEST_F(Shell, OpeningHereActsLikeTheCommandLineOfAFreeWindow) {
  OpenHere({"--extract", P("ARCHIVE.QEL")});
  EXPECT_EQ(g_screen, 2);
  Home();
  OpenHere({P("a.txt")});  // a file dropped on the program's icon
  EXPECT_EQ(g_screen, 1);
}

TEST(Task, TheCommandLineDecidesTaskModeOnce) {
  // These cases leave task mode off; the last one only after it was turned on, which is kept.
  const std::vector<std::vector<std::string>> off = {
      {"vorn_gui", "--task", "test"},
      {"vorn_gui", "--task", "unknown", "/a.qel"},
      {"vorn_gui", "--task", "extract-to", "--list", "/no/such/list"},
      {"vorn_gui", "--compress", "test", "/a.qel"},
  };
  for (const auto& args : off) {
    EXPECT_FALSE(app::ParseCommandLine(args)) << args[2];
    EXPECT_FALSE(app::IsTask());
  }
  int w = 0, h = 0;
  app::StartSize(&w, &h);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(app::WindowTitle(), "Avelor");
  EXPECT_TRUE(app::Resizable());

  // "--list" not in fourth place of five is a path like any other.
  const std::string list = plat::WriteList({"/x/one.zip", "/x/two.zip"});
  ASSERT_TRUE(app::ParseCommandLine({"vorn_gui", "--task", "extract-to", "--list", list, "/x/three.zip"}));
  EXPECT_EQ(g_task.items, (std::vector<std::string>{"--list", list, "/x/three.zip"}));
  EXPECT_TRUE(fs::exists(list));
  ASSERT_TRUE(app::ParseCommandLine({"vorn_gui", "--task", "extract-to", "--list", list}));
  EXPECT_EQ(g_task.items, (std::vector<std::string>{"/x/one.zip", "/x/two.zip"}));
  EXPECT_FALSE(fs::exists(list));  // a list file of the program's own is used once
  EXPECT_EQ(std::string(g_task_out), "/x");
  EXPECT_EQ(g_task.state, kSetup);

  ASSERT_TRUE(app::ParseCommandLine({"vorn_gui", "--task", "extract-to", "/x/one.zip"}));
  EXPECT_EQ(std::string(g_task_out), "/x/one");
  ASSERT_TRUE(app::ParseCommandLine({"vorn_gui", "--task", "test", "/a.qel", "/b.zip"}));
  EXPECT_EQ(g_task.state, kNext);
  EXPECT_TRUE(app::IsTask());
  EXPECT_EQ(app::WindowTitle(), "Avelor - Test archive");
  app::StartSize(&w, &h);
  EXPECT_EQ(w, 620);
  EXPECT_EQ(h, 490);
  app::MinSize(&w, &h);
  EXPECT_EQ(w, 620);
  EXPECT_EQ(h, 490);
  EXPECT_FALSE(app::Resizable());
  EXPECT_EQ(app::TitleHeight(), 52);
  // In task mode the command line opens nothing else.
  g_screen = 0;
  app::OpenCommandLine({"vorn_gui", "--task", "test", "/a.qel"});
  EXPECT_EQ(g_screen, 0);
  g_task = Task();
  g_app.task = false;
}

}  // namespace
