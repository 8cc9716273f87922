// The extract screen: the archive, where it goes, its password, a foldable preview of its
// contents with a box of facts, the log, and the row with Decompress (and Repair).
#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "core/crypto/decrypting_source.h"
#include "gui/app.h"
#include "gui/browser.h"
#include "gui/dialogs.h"
#include "gui/fonts.h"
#include "gui/form_parts.h"
#include "gui/icons.h"
#include "gui/log_panel.h"
#include "gui/output_naming.h"
#include "gui/plat.h"
#include "gui/preview.h"
#include "gui/qel_app.h"
#include "gui/screens.h"
#include "gui/style.h"
#include "gui/widgets.h"
#include "imgui.h"

namespace {

// The unfolded part of the tree as a flat list, one element per visible row, so that the clipper
// can reach a row by its index.
std::vector<Row> g_rows;
// The listing the rows were taken from. Holding it keeps the nodes they point to alive, even after
// the app has moved on to another preview.
std::shared_ptr<ArchivePreview> g_rows_for;
bool g_rows_dirty = false;  // true while g_rows matches the tree's folding
// Filled by TakeListing for a listed archive only, and read by FactsBox only when the preview is
// listed.
plat::FileFacts g_facts;

// Draws both path fields with their Browse buttons and reports through the two flags which field
// is being edited. DrawDecompress needs them so as not to load a half-typed path or overwrite a
// folder in the middle of an edit.
void PathRows(ImVec2 o, float W, bool idle, bool* editing_in, bool* editing_out) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddText(ui::g_regular, 17.5f, ImVec2(o.x + 24, o.y + 158), ui::kText, "Archive File");
  ImGui::BeginDisabled(!idle);
  ui::Field("din", g_dec_in, sizeof g_dec_in, ImVec2(o.x + 22, o.y + 184), W - 158, "Path to archive file...",
            ui::IconDocument, editing_in, !idle, false, nullptr, true);
  ImGui::EndDisabled();
  if (ui::Button("##browse_din", "Browse...", ImVec2(o.x + W - 126, o.y + 184), ImVec2(104, 34),
                 ui::ButtonKind::Primary, ui::IconFolder, idle)) {
    plat::PickFile(kArchiveFilter, [](const std::string& path) {
      SetText(g_dec_in, path);
      SetText(g_dec_out, DirOf(path));
      // Despite its name, this flag is true once the user has typed or picked a folder, and
      // DrawDecompress then leaves the folder alone. A newly picked archive clears it, so the
      // folder may be chosen again once the listing is known.
      g_dec_out_auto = false;
    });
  }
  dl->AddText(ui::g_regular, 17.5f, ImVec2(o.x + 24, o.y + 232), ui::kText, "Extraction Location");
  ImGui::BeginDisabled(!idle);
  if (ui::Field("dout", g_dec_out, sizeof g_dec_out, ImVec2(o.x + 22, o.y + 258), W - 158,
                "Path to extraction folder...", ui::IconFolder, editing_out, !idle, false, nullptr, true)) {
    g_dec_out_auto = true;
  }
  ImGui::EndDisabled();
  if (ui::Button("##browse_dout", "Browse...", ImVec2(o.x + W - 126, o.y + 258), ImVec2(104, 34),
                 ui::ButtonKind::Primary, ui::IconFolder, idle)) {
    plat::PickFolder("Select folder to extract into", [](const std::string& path) {
      SetText(g_dec_out, path);
      g_dec_out_auto = true;
    });
  }
}

// The password row; the next row's offset.
float PasswordRow(ImVec2 o, float W, float H, const ArchivePreview* p, bool idle) {
  // 308 and 382 differ by the 74 px this row takes. An archive that needs no password, or no
  // preview at all, leaves the row out and the rest moves up.
  if (!p || !(p->encrypted || p->password_error)) return 308;
  // The window is asked to grow once per archive path, so a user who shrinks it again is not
  // overruled in every frame. A height of 830 becomes 904; from 904 on there is room already.
  if (g_grown_for != p->path) {
    g_grown_for = p->path;
    if (H < 904) app::WantSize(int(W), int(H) + 74);
  }
  ImGui::GetWindowDrawList()->AddText(ui::g_regular, 17.5f, ImVec2(o.x + 24, o.y + 306), ui::kText,
                                      p->password_error ? "Password (the archive is encrypted, names too)"
                                                        : "Password (the files are encrypted)");
  bool enter = false;
  ui::Field("dpw", g_dec_pw, sizeof g_dec_pw, ImVec2(o.x + 22, o.y + 332), W - 158, "Password...", ui::IconLock,
            nullptr, !idle, true, &enter);
  // Unlock matters only while the listing itself cannot be read. When just the files are encrypted
  // the names are already shown, and the password is used at extraction.
  const bool unlock = ui::Button("##unlock", "Unlock", ImVec2(o.x + W - 126, o.y + 332), ImVec2(104, 34),
                                 ui::ButtonKind::Primary, ui::IconLock, idle && g_dec_pw[0] && p->password_error);
  // Enter in the field does the same as the button. Neither starts a second load while one is
  // still running.
  if ((unlock || (enter && p->password_error)) && g_dec_pw[0] && !g_app.preview_busy) {
    g_app.load_preview(g_dec_in, g_dec_pw);
  }
  return 382;
}

// A new listing is noticed once and told in the log.
void TakeListing(const std::shared_ptr<ArchivePreview>& p) {
  // Compares pointers, so a reloaded archive counts as new even under the same path. This is
  // called only while the preview is unfolded; a listing that arrives while it is folded is logged
  // when it is opened.
  if (p == g_rows_for) return;
  if (p && p->listed) {
    // The root node is given the archive's file name and starts open, so the first level shows at
    // once.
    p->root.name = FileName(p->path);
    p->root.open = true;
    g_facts = plat::GetFacts(p->path);
    // The longest line fits: 43 characters of text and two counts of up to 20 digits make 83, plus
    // the final zero.
    char line[96];
    std::snprintf(line, sizeof line, "Reading archive structure: %zu files, %zu folders", size_t(p->files),
                  size_t(p->folders));
    g_app.log(line);
    // A damaged archive can still be listed from the copy of its tables; it gets the damage lines
    // below instead of this one.
    if (!p->damaged) g_app.log("Ready for extraction.");
  } else if (p) {
    g_app.log(p->error_kind == vorn::FailureKind::kPasswordNeeded
                  ? "The archive is encrypted: enter its password and press Unlock."
                  : "Error: " + p->error);
  }
  if (p && p->damaged) {
    if (p->listed) g_app.log("The archive's start is damaged: its tables were read from the copy at its end");
    g_app.log(p->repair_state == kRepairable ? "The archive has a recovery record: press Repair to rebuild it"
                                             : "Error: the archive is corrupt and cannot be repaired (no recovery record)");
  }
  // Has TreeBox rebuild the rows later in this frame. Until then g_rows may still point into the
  // old tree, so nothing may read it before that.
  g_rows_dirty = false;
  g_rows_for = p;
}

void TreeRow(ImDrawList* dl, size_t i, const Row& row) {
  // All rows share the label "##row", so the index is what gives each its own ImGui id.
  ImGui::PushID(int(i));
  const ImVec2 at = ImGui::GetCursorScreenPos();
  const float width = ImGui::GetContentRegionAvail().x;
  // ImGui does not accept an empty button, hence the minimum width of 1. Only a click on a folder
  // has an effect: it flips the fold and marks the rows for rebuilding.
  if (ImGui::InvisibleButton("##row", ImVec2(std::max(1.0f, width), 26)) && row.node->folder) {
    row.node->open = !row.node->open;
    g_rows_dirty = false;
  }
  // Asks about the item just submitted, so it must follow the button directly. It is painted
  // before the icon and the name to lie beneath them.
  if (ImGui::IsItemHovered()) dl->AddRectFilled(at, ImVec2(at.x + width, at.y + 26), 0x28e68c3c, 4);
  ImGui::PopID();
  // Each level indents by 20 px: a row at depth 2 starts 44 px from the left edge. The icons are
  // placed around cy, the middle of the 26 px row.
  const float x0 = at.x + 4 + 20.0f * float(row.depth), cy = at.y + 13;
  const float ix = x0 + 26;
  if (row.node->folder) {
    ImVec2 p[3];
    // The arrow points down for an open folder and right for a closed one.
    if (row.node->open) {
      p[0] = ImVec2(x0 + 1.5f, cy - 1.75f), p[1] = ImVec2(x0 + 5, cy + 1.75f), p[2] = ImVec2(x0 + 8.5f, cy - 1.75f);
    } else {
      p[0] = ImVec2(x0 + 3.25f, cy - 3.5f), p[1] = ImVec2(x0 + 6.75f, cy), p[2] = ImVec2(x0 + 3.25f, cy + 3.5f);
    }
    dl->AddPolyline(p, 3, ui::kTextDim, 0, 1.6f);
    dl->AddRectFilled(ImVec2(ix - 7.5f, cy - 6.3f), ImVec2(ix - 1.2f, cy - 1.5f), 0xffffcd78, 1.2f);
    dl->AddRectFilled(ImVec2(ix - 7.5f, cy - 4.5f), ImVec2(ix + 7.5f, cy + 5.7f), 0xffffcd78, 1.5f);
  } else {
    const ImVec2 outline[5] = {ImVec2(ix - 5.4f, cy - 7.5f), ImVec2(ix + 1.5f, cy - 7.5f), ImVec2(ix + 5.4f, cy - 3.6f),
                               ImVec2(ix + 5.4f, cy + 7.5f), ImVec2(ix - 5.4f, cy + 7.5f)};
    dl->AddPolyline(outline, 5, 0xffebbe8c, ImDrawFlags_Closed, 1.3f);
    dl->AddLine(ImVec2(ix + 1.5f, cy - 7.5f), ImVec2(ix + 1.5f, cy - 3.6f), 0xffebbe8c, 1.3f);
    dl->AddLine(ImVec2(ix + 1.5f, cy - 3.6f), ImVec2(ix + 5.4f, cy - 3.6f), 0xffebbe8c, 1.3f);
  }
  dl->AddText(ui::g_regular, 15.5f, ImVec2(x0 + 42, cy - 9), ui::kText, row.node->name.c_str());
  // An empty file shows its zero size, but a folder with size 0 shows none. The text is measured
  // first so that it ends 6 px from the right edge.
  if (!row.node->folder || row.node->size > 0) {
    const std::string size = QelApp::Size(row.node->size);
    const float sw = ui::g_regular->CalcTextSizeA(14.5f, 1e9f, 0, size.c_str()).x;
    dl->AddText(ui::g_regular, 14.5f, ImVec2(at.x + width - 6 - sw, cy - 8), ui::kTextDim, size.c_str());
  }
}

// Shows the tree of a listed archive, or else one centred message. The caller passes g_rows_for,
// so p and the cached rows belong to the same listing.
void TreeBox(ImVec2 o, float W, float T, float L, const ArchivePreview* p) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 b0(o.x + 22, T), b1(o.x + W - 284, T + L);
  Panel(dl, b0, b1);
  if (p && p->listed) {
    ImGui::SetCursorScreenPos(ImVec2(o.x + 26, T + 4));
    ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(6, 4));
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, ImVec2(0, 0));
    ImGui::BeginChild("##tree", ImVec2(b1.x - b0.x - 8, L - 8), false, ImGuiWindowFlags_AlwaysUseWindowPadding);
    // The tree is flattened only after a new listing or a change of folding, not in every frame.
    if (!g_rows_dirty) {
      g_rows.clear();
      FlattenTree(&g_rows_for->root, 0, &g_rows);
      g_rows_dirty = true;
    }
    // Fetched after BeginChild, so the rows are clipped to the child and scroll with it.
    ImDrawList* tdl = ImGui::GetWindowDrawList();
    ImGuiListClipper clipper;
    // Only the rows in view are submitted. The 26 must equal the button height in TreeRow, and the
    // item spacing must stay 0, or the clipper would place the rows wrongly.
    clipper.Begin(int(g_rows.size()), 26);
    while (clipper.Step()) {
      for (int i = clipper.DisplayStart; i < clipper.DisplayEnd && size_t(i) < g_rows.size(); ++i) {
        // A copy, so that TreeRow does not depend on an element of g_rows.
        const Row row = g_rows[size_t(i)];
        TreeRow(tdl, size_t(i), row);
        if (!g_rows_dirty) break;  // folding changed the rows: they are rebuilt next frame
      }
      // Folding left the loop before Step had finished, so the clipper is closed by hand.
      if (!g_rows_dirty) {
        clipper.End();
        break;
      }
    }
    ImGui::EndChild();
    ImGui::PopStyleVar(2);
    ImGui::PopStyleColor();
    return;
  }
  std::string message;
  // Loading comes first, so an old error is not shown as if it belonged to the archive now being
  // read.
  if (g_app.preview_busy) {
    message = "Reading archive...";
  } else if (p && p->damaged) {
    message = "The archive is damaged: " + p->error + "\n\n" +
              (p->repair_state == kRepairable ? "It has a recovery record: press Repair to rebuild it."
                                              : "It cannot be repaired: it was made without a recovery record.");
  } else if (p) {
    message = p->error;
  } else {
    message = g_dec_in[0] ? "Reading archive..." : "Choose an archive to see what is in it.";
  }
  // The error colour is for a preview that could not be listed, and not while another is being
  // read; hints and progress use the dim one.
  ui::TextCenteredWrapped(dl, ui::g_regular, 16.5f, ImVec2((b0.x + b1.x) / 2, (b0.y + b1.y) / 2), b1.x - b0.x - 40,
                          p && !p->listed && !g_app.preview_busy ? 0xff8282ff : ui::kTextDim, message.c_str());
}

void FactsBox(ImVec2 o, float W, float T, float L, const ArchivePreview* p) {
  Panel(ImGui::GetWindowDrawList(), ImVec2(o.x + W - 272, T), ImVec2(o.x + W - 22, T + L));
  ImGui::SetCursorScreenPos(ImVec2(o.x + W - 270, T + 2));
  ImGui::PushStyleColor(ImGuiCol_ChildBg, IM_COL32(0, 0, 0, 0));
  ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, ImVec2(0, 0));
  // The panel is 250 px wide and the child sits 2 px inside it, which gives 246. Facts that don't
  // fit the height can be scrolled.
  ImGui::BeginChild("##stats", ImVec2(246, L - 4), false);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  const ImVec2 s = ImGui::GetCursorScreenPos();
  // Steps back to the panel's corner, so the offsets below count from there; they also follow the
  // child's scrolling.
  const ImVec2 c(s.x - 2, s.y - 2);
  const ImVec2 d(c.x + 28, c.y + 32);
  const ImVec2 doc[5] = {ImVec2(d.x - 10.8f, d.y - 15), ImVec2(d.x + 3, d.y - 15), ImVec2(d.x + 10.8f, d.y - 7.2f),
                         ImVec2(d.x + 10.8f, d.y + 15), ImVec2(d.x - 10.8f, d.y + 15)};
  dl->AddPolyline(doc, 5, ui::kTextDim, ImDrawFlags_Closed, 1.5f);
  dl->AddLine(ImVec2(d.x + 3, d.y - 15), ImVec2(d.x + 3, d.y - 7.2f), ui::kTextDim, 1.5f);
  dl->AddLine(ImVec2(d.x + 3, d.y - 7.2f), ImVec2(d.x + 10.8f, d.y - 7.2f), ui::kTextDim, 1.5f);
  dl->AddText(ui::g_regular, 14.5f, ImVec2(c.x + 58, c.y + 13), ui::kTextDim, "File Type:");
  const bool listed = p && p->listed;
  // The limit works out at 180 px when unscrolled: the text starts at 58 and ends by 238, 12 px
  // short of the panel's edge.
  const std::string kind = ui::Elide(ui::g_heading, 14.5f, listed ? p->kind : "Archive", (o.x + W - 22) - c.x - 70);
  dl->AddText(ui::g_heading, 14.5f, ImVec2(c.x + 58, c.y + 32), ui::kText, kind.c_str());
  float y = c.y + 58;
  if (listed) {
    // Each call moves y down by 20, so a fact that is left out leaves no gap.
    const auto row = [&](const char* label, const std::string& value) {
      dl->AddText(ui::g_regular, 14.5f, ImVec2(c.x + 16, y), ui::kTextDim, label);
      dl->AddText(ui::g_regular, 14.5f, ImVec2(c.x + 98, y), ui::kText, value.c_str());
      y += 20;
    };
    row("Selected:", FileName(p->path));
    row("Size:", QelApp::Size(g_facts.size));
    row("Unpacked:", QelApp::Size(p->unpacked));
    row("Files:", std::to_string(p->files) +
                      (p->folders ? "  (" + std::to_string(p->folders) + " folders)" : std::string()));
    if (!p->tier.empty()) row("Tier:", p->tier);
    if (p->encrypted) row("Locked:", "password");
    if (!g_facts.modified.empty()) row("Modified:", g_facts.modified);
  }
  // Text put straight into the draw list takes no space in ImGui's layout. The dummy item below
  // the last row tells the child how tall its contents are, so that it can scroll.
  ImGui::SetCursorScreenPos(ImVec2(s.x, y + 8));
  ImGui::Dummy(ImVec2(1, 1));
  ImGui::EndChild();
  ImGui::PopStyleVar();
  ImGui::PopStyleColor();
}

// The first file of the tree that extracting into the folder would replace; empty when none.
std::string FirstReplaced(const TreeNode* node, const std::string& folder, const std::string& prefix) {
  // Walks depth first from the root's children, so the root's own name never enters a path. With
  // prefix "docs", a child "a.txt" becomes "docs/a.txt", looked up as "out/docs/a.txt" in the
  // folder "out".
  for (const auto& child : node->children) {
    const std::string name = prefix.empty() ? child->name : prefix + "/" + child->name;
    // The folder must not be empty, because back() needs a character; the caller passes "." in
    // that case. A slash already at its end is not doubled.
    const std::string path = folder + (folder.back() == '/' ? "" : "/") + name;
    if (!child->folder && (plat::FileExists(path) || plat::IsFolder(path))) return name;
    if (child->folder) {
      // A file standing where the archive has a folder counts as a clash.
      if (plat::FileExists(path)) return name;
      // A folder that exists is no clash by itself, so the search goes on inside it. One that
      // doesn't exist is skipped whole, since nothing below it can be there either.
      if (plat::IsFolder(path)) {
        const std::string below = FirstReplaced(child.get(), folder, name);
        if (!below.empty()) return below;
      }
    }
  }
  return "";
}

// The archive a repair has just written is opened in place of the damaged one.
void OpenRepaired() {
  // Called every frame, but acts once per repair: the path is copied and then cleared.
  if (g_app.busy || !g_app.finished || g_app.repaired_path.empty()) return;
  const std::string path = g_app.repaired_path;
  g_app.repaired_path.clear();
  SetText(g_dec_in, path);
  // Marks the archive as loaded, or the check in DrawDecompress would load it a second time.
  // Setting g_dec_smart_for as well keeps the extraction folder as it was.
  SetLoadedArchive(path);
  g_dec_smart_for = path;
  g_app.load_preview(path, g_dec_pw);
  g_app.log("Opened the repaired archive: " + FileName(path));
}

}  // namespace

void DrawDecompress() {
  const ImVec2 o = ImGui::GetWindowPos();
  const ImVec2 size = ImGui::GetWindowSize();
  const float W = size.x, H = size.y;
  const bool idle = !g_app.busy;

  DrawFormHeader(o, W, H, "Decompress", "Extract files from archive", false);
  bool editing_in = false, editing_out = false;
  PathRows(o, W, idle, &editing_in, &editing_out);
  // Waits until the field is left and no job is running, so a half-typed path is not opened.
  if (!editing_in && LoadedArchive() != g_dec_in && idle) LoadArchive(g_dec_in);
  OpenRepaired();

  // Taken after both possible loads above. The shared pointer keeps this preview alive for the
  // whole frame, even if it is replaced meanwhile.
  const std::shared_ptr<ArchivePreview> p = CurrentPreview();
  // Not while the folder's field is being edited (as when Tab led into it from the archive's):
  // the field keeps its own copy of the text it edits and would write the old folder back, as
  // if the user had typed it.
  if (p && !g_dec_out_auto && !editing_out && p->listed && !p->password_error && p->path == g_dec_in && g_dec_smart_for != p->path) {
    // Remembering the path makes this choice once per archive.
    g_dec_smart_for = p->path;
    // With at most one entry at the top, the archive unpacks beside itself; with two or more it
    // gets a folder from ExtractFolder, so that they don't scatter among other files.
    SetText(g_dec_out, p->root.children.size() <= 1 ? DirOf(p->path) : ExtractFolder(p->path));
  }
  const float r = PasswordRow(o, W, H, p.get(), idle);

  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImGui::SetCursorScreenPos(ImVec2(o.x + 22, o.y + r));
  if (ImGui::InvisibleButton("##pv", ImVec2(W - 44, 26))) g_preview_open = !g_preview_open;
  if (ImGui::IsItemHovered()) ImGui::SetMouseCursor(ImGuiMouseCursor_Hand);
  Chevron(dl, ImVec2(o.x + 30, o.y + r + 13), g_preview_open);
  dl->AddText(ui::g_heading, 15.5f, ImVec2(o.x + 46, o.y + r + 3), ui::kText, "Archive Contents Preview");

  float log_top = r + 30;
  if (g_preview_open) {
    TakeListing(p);
    const float T = o.y + r + 30;
    // The tree gets what remains after 84 px at the bottom, 170 for the log and a gap of 14. With
    // H 830 and r 308 that is 224, and the log below gets its 170. With H 700 and r 382 only 20
    // would remain, so the minimum of 120 applies and the log shrinks to 70.
    const float L = std::max(120.0f, H - 84 - 170 - 14 - (r + 30));
    TreeBox(o, W, T, L, g_rows_for.get());
    FactsBox(o, W, T, L, g_rows_for.get());
    log_top = r + 30 + L + 14;
  }
  DrawLog(o, W, log_top, std::max(60.0f, H - 84 - log_top), false);

  int32_t state = kRepairUnknown;
  // What a finished job found out about this same archive goes before the preview's own state,
  // which serves when no such finding is there.
  if (g_app.finished && idle && g_app.damaged_path == g_dec_in && g_app.repair_state != kRepairUnknown) {
    state = g_app.repair_state;
  } else if (p && p->path == g_dec_in) {
    state = p->repair_state;
  }
  // An encrypted archive also needs some password typed; whether it is the right one shows only
  // when the job runs.
  const bool enabled = g_dec_in[0] && p && p->listed && (!p->encrypted || g_dec_pw[0]);
  bool repair = false;
  const bool start = DrawActionRow(o, W, H, "Decompress", ui::IconExtract, enabled,
                                   state == kRepairable ? "Repair" : nullptr, ui::IconRepair, &repair, true);
  // Returns at once, so a repair and an extraction are never started in the same frame.
  if (repair) {
    g_app.start_repair(g_dec_in);
    return;
  }
  if (start && enabled) {
    const std::string folder = g_dec_out[0] ? g_dec_out : ".";
    // Copies everything by value: after a question, go runs in a later frame, when the fields and
    // the preview may have changed. The password goes along only for an encrypted archive.
    const auto go = [archive = std::string(g_dec_in), folder, unpacked = p->unpacked,
                     password = std::string(p->encrypted ? g_dec_pw : "")] {
      g_app.start_decompress(archive, folder, unpacked, password);
    };
    // Looks at the disk only on the click, not in every frame. It stops at the first clash, so the
    // question names one file and speaks of the others in general.
    const std::string existing = FirstReplaced(&p->root, folder, "");
    if (existing.empty()) {
      go();
    } else {
      plat::Confirm("Replace the existing files?\n\n" + existing + " and any other file of the archive that is "
                    "already in " + folder + " will be replaced.", go);
    }
  }
}
