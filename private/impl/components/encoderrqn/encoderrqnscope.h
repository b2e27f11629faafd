// Trace scope of the encoder plug-in.
#pragma once

constexpr wchar_t kEncoderRQNScope[] = L"VXREncoderRQN";
