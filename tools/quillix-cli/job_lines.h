#pragma once

#include <functional>
#include <initializer_list>
#include <string_view>

#include "capture/job_table.h"

namespace quillix::cli {

std::string_view jobStateName(JobState state);

// Prints the job's URL and file names.
void printJob(int slot);

// Prints the job's state, runs `startWork` (which sets the job going), then prints a line for every
// state the job enters and, while it downloads, a progress line at most every 200 ms, until the job
// reaches one of `success` (returns ExitOk) or `failure` (ExitFailed).
int followJob(int slot, const std::function<void()>& startWork, std::initializer_list<JobState> success,
              std::initializer_list<JobState> failure);

}  // namespace quillix::cli
