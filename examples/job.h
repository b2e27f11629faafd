// The system's whole job on one stream: decode, convert and scale, encode, write.
#pragma once

#include <string>

struct JobOptions {
    std::string input;  // H.264 Annex B elementary stream
    std::string output = "vxr_example_output.264";
    std::string framemd5;         // when set, the decoded pictures as framemd5
    std::string encoderInputMd5;  // when set, the pictures handed to the encoder as framemd5
    int width = 96;               // the size the encoder codes
    int height = 72;
};

// Exit codes of the job.
enum JobExit { kJobDone = 0, kJobFailed = 1, kJobUsage = 2 };

// Reads "WIDTHxHEIGHT" (decimal digits only, nothing before or after); false when the text is
// anything else or a number does not fit an int.
bool ParseJobSize(const char* pText, int* pWidth, int* pHeight);

// Prints a summary per stage on standard output and one line saying what went wrong on failure;
// answers the process exit code.
int RunJob(const JobOptions& options);
