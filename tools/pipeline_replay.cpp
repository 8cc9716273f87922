// Replays measured block times through the block scheduler: each job sleeps for the time its
// block took to code, so that the run shows how well the scheduler hands out the blocks whatever
// the machine's load. Reads the table of block_cost_bench and runs it three ways: every job
// weighing the same (handed out in reading order), weighed by the codec's estimate, and weighed
// by the time itself; beside them, the bound of a perfect split and the longest block.
//
//   block_cost_bench FILE CODEC 3 > table; pipeline_replay table [THREADS] [decode]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/exec/pipeline.h"

namespace {

struct Block {
  double estimate = 0, seconds = 0;
};

double Replay(const std::vector<Block>& blocks, int threads, double Block::*weight) {
  std::vector<size_t> order(blocks.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  vorn::PipelineStages<vorn::PipelineJob> stages;
  stages.need = [](size_t) { return vorn::JobCost{1, 1}; };
  stages.read = [&](size_t i, vorn::PipelineJob& job) {
    job.weight = weight ? blocks[i].*weight : 0;
    return true;
  };
  stages.encode = [&](vorn::PipelineJob& job) {
    std::this_thread::sleep_for(std::chrono::duration<double>(blocks[job.index].seconds));
  };
  stages.charge = [](vorn::PipelineJob&) { return uint64_t{0}; };
  stages.write = [](size_t, vorn::PipelineJob&) { return true; };
  stages.cancelled = [] { return false; };
  const auto start = std::chrono::steady_clock::now();
  vorn::Pipeline(blocks.size(), threads, ~0ull, order, stages);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: pipeline_replay TABLE [THREADS] [decode]\n");
    return 1;
  }
  const int threads = argc > 2 ? std::stoi(argv[2]) : 8;
  const bool decode = argc > 3 && std::string(argv[3]) == "decode";
  std::ifstream in(argv[1]);
  std::vector<Block> blocks;
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    size_t index = 0, raw = 0, packed = 0;
    Block b, d;
    if (row >> index >> raw >> packed >> b.estimate >> b.seconds >> d.estimate >> d.seconds)
      blocks.push_back(decode ? d : b);
  }
  double sum = 0, longest = 0;
  for (const Block& b : blocks) {
    sum += b.seconds;
    longest = std::max(longest, b.seconds);
  }
  std::printf("%zu blocks, %d threads: perfect split %.3f s, longest block %.3f s\n", blocks.size(), threads,
              sum / threads, longest);
  std::printf("  reading order %.3f s, by estimate %.3f s, by time %.3f s\n", Replay(blocks, threads, nullptr),
              Replay(blocks, threads, &Block::estimate), Replay(blocks, threads, &Block::seconds));
  return 0;
}
