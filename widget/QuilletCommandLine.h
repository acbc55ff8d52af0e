#pragma once
#include <cstdio>
#include <string>
#include <vector>

namespace orvo::widget {

// quillet's front end: asks the widget host for the widget's timeline or a drawing of its entry.
// Answers the exit status (0 done, 1 failure, 2 bad arguments, 3 widget unavailable on the device).
int runQuillet(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace orvo::widget
