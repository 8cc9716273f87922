// The shell between the frame loop and the screens: what main asks before and while the window
// runs, and the frame's root window with the title bar.
#pragma once

#include <string>
#include <vector>

namespace app {

const char* Version();  // "1.1.5"
bool ParseCommandLine(const std::vector<std::string>& args);  // decides task mode
void Init();                                                 // start-up work before the window
bool IsTask();
bool Busy();  // a job is running
bool Working();  // a job, a listing or a task's next step is under way: the window keeps drawing
std::string WindowTitle();
void StartSize(int* w, int* h);
void MinSize(int* w, int* h);
bool Resizable();
float TitleHeight();
float CaptionRight();
// The task window draws its own title bar and sets where its drag area ends.
void SetCaptionRight(float x);
void OpenCommandLine(const std::vector<std::string>& args);
// What the compress screen shows for several inputs: "2 files and 1 folder in /home/u/".
std::string InputSummary(const std::vector<std::string>& inputs);
// A screen's wish for the window size; the frame loop takes it before the next frame.
void WantSize(int w, int h);
bool TakeWantedSize(int* w, int* h);
void Drop(const std::string& path, float x);
void Frame();
bool Shutdown();  // false when the background work would not stop

}  // namespace app
