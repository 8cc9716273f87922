// The compress screen in the real window: options, passwords, the remembered recovery size, a
// whole compression checked with the command-line program, the replace question and a cancel.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/foreign_fixtures.h"
#include "tests/support/temp_folder.h"
#include "tests/support/test_data.h"
#include "tests/support/test_files.h"
#include "tests/support/window_harness.h"

namespace fs = std::filesystem;

namespace {

using namespace windowtest;

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A tall screen: the compress screen with its options open asks for 956 pixels.
class FormWindow : public GuiWindow {
 protected:
  FormWindow() : GuiWindow("1280x1024x24") {}
  void SetUp() override {
    GuiWindow::SetUp();
    root_ = folder_.path();
    vorn::testfiles::Spill(root_ / "src/notes.txt", Text(vorn::testdata::Words(9000, 4)));
    vorn::testfiles::Spill(root_ / "src/sub/random.bin", Text(vorn::testdata::Random(3000, 9)));
  }
  void TearDown() override {
    if (HasFailure() && gui_) Save("failed-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()));
  }

  // Pixels in the rectangle whose colour passes the test.
  int Count(int x0, int y0, int x1, int y1, const std::function<bool(Rgb)>& test) const {
    int n = 0;
    for (int y = y0; y < y1; ++y) {
      for (int x = x0; x < x1; ++x) n += test(Pixel(x, y));
    }
    return n;
  }
  bool NoPartial() const {
    for (const auto& e : fs::directory_iterator(root_)) {
      if (e.path().filename().string().find(".partial") != std::string::npos) return false;
    }
    return true;
  }
  // A key held until the condition is seen, so that the frame loop cannot miss it.
  bool Key(const std::string& key, const std::function<bool()>& seen) {
    gui_->X("xdotool keydown " + key);
    const bool ok = WaitUntilSeen(seen);
    gui_->X("xdotool keyup " + key);
    return ok;
  }

  vorn::TempFolder folder_;
  fs::path root_;
};

TEST_F(FormWindow, CompressScreenOptionsJobReplaceQuestionAndCancel) {
  const std::string config = (root_ / "config").string();
  Start({"--compress", (root_ / "src").string()}, {"XDG_CONFIG_HOME=" + config, "HOME=" + root_.string()});
  ASSERT_TRUE(WaitForSize(860, 790)) << geometry_.width << "x" << geometry_.height;

  // The options unfold and the window grows to hold them.
  Click(430, 391);
  ASSERT_TRUE(WaitForSize(860, 956)) << geometry_.width << "x" << geometry_.height;
  const int H = 956, action_x = 860 - 22 - 172 + 10, row_y = H - 44;
  const auto compress_enabled = [&] { return Pixel(action_x, row_y).b > 0xC0; };
  const auto danger = [&] { const Rgb p = Pixel(action_x, row_y); return p.r > p.b + 40; };
  const auto ring = [&] { return Pixel(40, row_y - 13); };
  ASSERT_TRUE(WaitUntilSeen(compress_enabled)) << Pixel(action_x, row_y);

  // A recovery size is remembered in the user's settings. (Each click waits for what it did to
  // be seen: two clicks in one frame would read as one press.)
  Click(336, 552);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(336, 552), {255, 255, 255}, 30); })) << Pixel(336, 552);
  const fs::path ini = fs::path(config) / "Avelor/settings.ini";
  ASSERT_TRUE(WaitFor([&] { return vorn::testfiles::Slurp(ini).find("recovery=5") != std::string::npos; }))
      << vorn::testfiles::Slurp(ini);

  // Password on: two different passwords disable Compress and say so in red under the second.
  Click(46, 442);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(46, 436), {0x14, 0x78, 0xE6}, 30); })) << Pixel(46, 436);
  const auto red_note = [&] {
    return Count(539, 460, 700, 480, [](Rgb p) { return p.r > 170 && p.g < 120 && p.b < 120; }) > 20;
  };
  const auto edited = [&](int x) { return Near(Pixel(x, 425), kCyan, 70); };
  const auto typed = [&](int x) {
    return Count(x, 434, x + 50, 452, [](Rgb p) { return p.r > 180 && p.g > 180 && p.b > 180; }) > 10;
  };
  Click(300, 442);
  ASSERT_TRUE(WaitUntilSeen([&] { return edited(300); })) << Pixel(300, 425);
  gui_->X("xdotool type abc");
  ASSERT_TRUE(WaitUntilSeen([&] { return typed(190); }));
  Click(650, 442);
  ASSERT_TRUE(WaitUntilSeen([&] { return edited(650); })) << Pixel(650, 425);
  gui_->X("xdotool type ab");
  ASSERT_TRUE(WaitUntilSeen([&] { return red_note() && !compress_enabled(); })) << Pixel(action_x, row_y);
  Save("compress-passwords-differ");
  gui_->X("xdotool type c");
  ASSERT_TRUE(WaitUntilSeen([&] { return !red_note() && compress_enabled(); }));

  // Compress: the ring fills green, the log's Done line is green, and the archive tests clean.
  Click(752, row_y);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(ring(), {0x26, 0xBE, 0x6E}, 40); })) << ring();
  const auto done_line = [&] {
    return Count(30, 600, 700, 860, [](Rgb p) { return p.g > 150 && p.g > p.r + 50 && p.g > p.b + 20; }) > 40;
  };
  EXPECT_TRUE(WaitUntilSeen(done_line));
  Save("compress-done");
  const std::string archive = (root_ / "src.qel").string();
  const Outcome tested = RunProgram({VORN_BINARY, "t", "-pabc", archive}, {});
  EXPECT_EQ(tested.code, 0) << tested.out << tested.err;
  EXPECT_NE(tested.out.find("recovery record"), std::string::npos) << tested.out;
  const std::string first = vorn::testfiles::Slurp(archive);

  // Compressing again asks before replacing the archive; No starts nothing. (The button reads
  // Compress again only once the job has been wound up, a frame or more after its Done line.)
  ASSERT_TRUE(WaitUntilSeen(compress_enabled)) << Pixel(action_x, row_y);
  const Rgb home = Pixel(780, 109);
  const auto dimmed = [&] { return Pixel(780, 109).b + 40 < home.b; };
  Click(752, row_y);
  ASSERT_TRUE(WaitUntilSeen(dimmed)) << "no question: " << Pixel(780, 109);
  Save("compress-replace-question");
  ASSERT_TRUE(Key("Escape", [&] { return !dimmed(); }));
  EXPECT_TRUE(Near(ring(), {0x26, 0xBE, 0x6E}, 40)) << ring();
  EXPECT_EQ(vorn::testfiles::Slurp(archive), first);

  // A bigger input at Max without a password, replaced on Yes, then cancelled: nothing is
  // written and the old archive stays.
  vorn::testfiles::Spill(root_ / "src/big.txt", Text(vorn::testdata::Words(600000, 11)));
  Click(46, 442);
  ASSERT_TRUE(WaitUntilSeen([&] { return !Near(Pixel(46, 436), {0x14, 0x78, 0xE6}, 30); }));
  Click(515, 334);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(515, 334), {255, 255, 255}, 30); })) << Pixel(515, 334);
  Click(752, row_y);
  ASSERT_TRUE(WaitUntilSeen(dimmed));
  ASSERT_TRUE(Key("Return", danger)) << "the job did not start or ended at once: " << Pixel(action_x, row_y);
  Click(752, row_y);
  ASSERT_TRUE(WaitUntilSeen([&] { return compress_enabled(); })) << "the job did not stop";
  Save("compress-cancelled");
  EXPECT_TRUE(Near(ring(), {0x35, 0x5C, 0x8D}, 30)) << ring();  // an empty ring
  EXPECT_TRUE(NoPartial());
  EXPECT_EQ(vorn::testfiles::Slurp(archive), first);

  Click(860 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// The extract screen: the tree and facts of a listed archive, folding, an extraction that finds
// damage, Repair, the repaired archive opened in its place and extracted.
TEST_F(FormWindow, ExtractScreenTreeDamageRepairAndDecompress) {
  vorn::testfiles::Spill(root_ / "data/notes.txt", Text(vorn::testdata::Words(30000, 6)));
  vorn::testfiles::Spill(root_ / "data/sub/random.bin", Text(vorn::testdata::Random(20000, 2)));
  const std::string archive = (root_ / "a.qel").string();
  const Outcome made = RunProgram({VORN_BINARY, "c", "-fast", "-rr=10", (root_ / "data").string(), archive}, {});
  ASSERT_EQ(made.code, 0) << made.err;
  fs::rename(root_ / "data", root_ / "orig");
  std::string bytes = vorn::testfiles::Slurp(archive);
  bytes[bytes.size() / 3] ^= 0x20;  // inside the compressed data: the tables still read
  vorn::testfiles::Spill(archive, bytes);

  Start({"--extract", archive}, {"HOME=" + root_.string()});
  ASSERT_TRUE(WaitForSize(900, 830)) << geometry_.width << "x" << geometry_.height;
  const int H = 830, row_y = H - 44;
  const Rgb folder_icon = {0x78, 0xCD, 0xFF};
  const auto row1_shown = [&] { return Near(Pixel(82, 388), folder_icon, 40); };
  const auto ring = [&] { return Pixel(40, row_y - 13); };
  const auto repair_offered = [&] { return Pixel(530, row_y).b > 0xC0; };
  // The root row (the archive) is open and shows the folder inside it.
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(62, 362), folder_icon, 40) && row1_shown(); }));
  Save("extract-listed");
  // Folding the root leaves one row; unfolding brings the rest back.
  Click(200, 359);
  ASSERT_TRUE(WaitUntilSeen([&] { return !row1_shown(); }));
  Click(200, 359);
  ASSERT_TRUE(WaitUntilSeen(row1_shown));

  // Decompress meets the damage: the ring turns red and Repair is offered as the main button.
  Click(792, row_y);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(ring(), {0xE0, 0x48, 0x48}, 50) && repair_offered(); })) << ring();
  Save("extract-damaged");
  Click(610, row_y);
  const fs::path repaired = root_ / "a.repaired.qel";
  ASSERT_TRUE(WaitUntilSeen([&] {
    return fs::exists(repaired) && Near(ring(), {0x26, 0xBE, 0x6E}, 40) && !repair_offered() && row1_shown();
  })) << ring();
  Save("extract-repaired");

  // The repaired archive is the one shown now: Decompress extracts it beside it, after asking,
  // as the failed extraction left a file of it there.
  const Rgb home = Pixel(820, 109);
  Click(792, row_y);
  ASSERT_TRUE(WaitUntilSeen([&] { return Pixel(820, 109).b + 40 < home.b; })) << "no question";
  ASSERT_TRUE(Key("Return", [&] { return Pixel(820, 109).b + 40 >= home.b; }));
  ASSERT_TRUE(WaitFor([&] { return fs::exists(root_ / "data/sub/random.bin"); }));
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(ring(), {0x26, 0xBE, 0x6E}, 40); })) << ring();
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "data/notes.txt"), vorn::testfiles::Slurp(root_ / "orig/notes.txt"));
  EXPECT_EQ(vorn::testfiles::Slurp(root_ / "data/sub/random.bin"), vorn::testfiles::Slurp(root_ / "orig/sub/random.bin"));
  EXPECT_EQ(vorn::testfiles::Slurp(archive), bytes);

  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// The preview of a sealed archive of our own: the password row, a wrong password told in the
// tree's place, then Unlock with the right one shows the tree. Then a zip's preview.
TEST_F(FormWindow, PreviewsOfASealedArchiveAndOfAZip) {
  const std::string sealed = (root_ / "sealed.qel").string();
  const Outcome made = RunProgram({VORN_BINARY, "c", "-fast", "-pabc", (root_ / "src").string(), sealed}, {});
  ASSERT_EQ(made.code, 0) << made.err;
  Start({"--extract", sealed}, {"HOME=" + root_.string()});
  // The password row makes the window 74 pixels taller than the screen's usual 830.
  ASSERT_TRUE(WaitForSize(900, 904)) << geometry_.width << "x" << geometry_.height;
  const Rgb folder_icon = {0x78, 0xCD, 0xFF};
  // The password row pushes the preview 74 pixels down; the Unlock button ends it.
  const int field_y = 332 + 17, unlock_x = 900 - 126 + 52, tree_y = 412;
  const auto unlock_bright = [&] { return Pixel(unlock_x, field_y).b > 0xC0; };
  // The tree's place tells why nothing is shown, in red, centred: the long text that a password
  // is needed, or the short one that it was wrong.
  const auto red = [&](int x0, int x1) {
    return Count(x0, tree_y + 40, x1, tree_y + 180, [](Rgb p) { return p.r > 200 && p.g < 150 && p.b < 150; }) > 10;
  };
  const auto needed = [&] { return red(40, 240); };
  const auto wrong = [&] { return !red(40, 250) && red(250, 400); };
  ASSERT_TRUE(WaitUntilSeen(needed)) << "no password asked for";
  Save("extract-sealed");
  Click(300, field_y);
  gui_->X("xdotool type ab");
  ASSERT_TRUE(WaitUntilSeen(unlock_bright));
  Click(unlock_x, field_y);
  ASSERT_TRUE(WaitUntilSeen(wrong)) << "no wrong-password text";
  Save("extract-sealed-wrong");
  const auto dots = [&] {
    return Count(64, field_y - 8, 200, field_y + 8, [](Rgb p) { return p.r > 180 && p.g > 180 && p.b > 180; });
  };
  const int two = dots();
  Click(600, field_y);  // the caret goes to the end of the text
  gui_->X("xdotool type c");
  ASSERT_TRUE(WaitUntilSeen([&] { return dots() > two; }));
  Click(unlock_x, field_y);
  // The root row and the folder inside it.
  ASSERT_TRUE(WaitUntilSeen([&] {
    return !red(40, 600) && Near(Pixel(62, 362 + 74), folder_icon, 40) && Near(Pixel(82, 388 + 74), folder_icon, 40);
  }));
  Save("extract-sealed-unlocked");
  // The facts box has room for all its rows, down to the last: Tier, Locked and Modified.
  const auto text_in_row = [&](int row) {
    const int y = 412 + 58 + 20 * row;
    return Count(900 - 174, y, 900 - 40, y + 16, [](Rgb p) { return p.r > 150 && p.g > 150 && p.b > 150; });
  };
  for (int row = 0; row < 7; ++row) EXPECT_GT(text_in_row(row), 10) << "facts row " << row;
  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);

  ASSERT_TRUE(vorn::foreigntest::Shell(root_, "zip -qr b.zip src"));
  Start({"--extract", (root_ / "b.zip").string()}, {"HOME=" + root_.string()});
  ASSERT_TRUE(WaitForSize(900, 830)) << geometry_.width << "x" << geometry_.height;
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(62, 362), folder_icon, 40) && Near(Pixel(82, 388), folder_icon, 40); }));
  Save("extract-zip");
  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

// A new archive typed into its field and left with Tab: the extraction folder follows it, as it
// does when the field is left with a click, and the files go there.
TEST_F(FormWindow, AnArchiveTypedAndLeftWithTabGetsItsOwnFolder) {
  vorn::testfiles::Spill(root_ / "d1/first.txt", Text(vorn::testdata::Words(3000, 1)));
  vorn::testfiles::Spill(root_ / "single.txt", Text(vorn::testdata::Words(3000, 2)));
  fs::create_directories(root_ / "one");
  fs::create_directories(root_ / "two");
  const std::string first = (root_ / "one/a.qel").string(), second = (root_ / "two/b.qel").string();
  ASSERT_EQ(RunProgram({VORN_BINARY, "c", "-fast", (root_ / "d1").string(), first}, {}).code, 0);
  ASSERT_EQ(RunProgram({VORN_BINARY, "c", "-fast", (root_ / "single.txt").string(), second}, {}).code, 0);

  Start({"--extract", first}, {"HOME=" + root_.string()});
  ASSERT_TRUE(WaitForSize(900, 830)) << geometry_.width << "x" << geometry_.height;
  const Rgb folder_icon = {0x78, 0xCD, 0xFF};
  const auto root_shown = [&] { return Near(Pixel(62, 362), folder_icon, 40); };
  const auto folder_in_it = [&] { return Near(Pixel(82, 388), folder_icon, 40); };
  ASSERT_TRUE(WaitUntilSeen([&] { return root_shown() && folder_in_it(); })) << "the first archive was not listed";

  // The archive's field: everything selected, the new path typed over it, then Tab.
  Click(300, 184 + 17);
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(300, 184), kCyan, 70); })) << Pixel(300, 184);
  // Ctrl+A held until the selection is seen: the program reads Ctrl's state when it takes the
  // A's events, which a quick tap may already have released.
  const auto all_selected = [&] {
    return Count(64, 193, 400, 194, [](Rgb p) { return Near(p, {0x18, 0x52, 0x92}, 30); }) > 200;
  };
  gui_->X("xdotool keydown ctrl keydown a");
  ASSERT_TRUE(WaitUntilSeen(all_selected)) << "Ctrl+A selected nothing";
  gui_->X("xdotool keyup a keyup ctrl");
  gui_->X("xdotool type --delay 20 '" + second + "'");
  gui_->X("xdotool keydown Tab sleep 0.1 keyup Tab");  // a tenth of a second, as a finger presses it
  // The second archive holds one file: no folder under its root.
  ASSERT_TRUE(WaitUntilSeen([&] { return root_shown() && !folder_in_it(); })) << "the second archive was not listed";
  Save("extract-typed-and-tabbed");

  Click(792, 830 - 44);
  const fs::path wanted = root_ / "two/single.txt", stale = root_ / "one/single.txt";
  ASSERT_TRUE(WaitFor([&] { return fs::exists(wanted) || fs::exists(stale); })) << "nothing was extracted";
  EXPECT_TRUE(fs::exists(wanted));
  EXPECT_FALSE(fs::exists(stale)) << "extracted into the first archive's folder";
  ASSERT_TRUE(WaitUntilSeen([&] { return Near(Pixel(40, 830 - 44 - 13), {0x26, 0xBE, 0x6E}, 40); }))
      << "the job did not end";
  Click(900 - 48 + 17, 14 + 17);
  EXPECT_EQ(gui_->WaitExit(), 0);
}

}  // namespace
