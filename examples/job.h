// The system's whole job on one stream: decode, convert and scale, encode, write.
#pragma once

#include <string>

struct JobOptions {
    std::string input;  // H.264 elementary stream
    std::string output = "vxr_example_output.264";
    std::string encoderInputMd5;  // when set, the pictures handed to the encoder as framemd5
    int width = 96;               // the size the encoder codes
    int height = 72;
};

// Prints one framemd5 line per decoded picture and a summary per stage; answers the
// process exit code.
int RunJob(const JobOptions& options);
