#pragma once

// The MP3 step's real maker: the MP3 window in its automatic mode.

#include "sendmail/sendmailhooks.h"

Mp3Outcome MakeMp3WithForm(const std::string& wave, const std::string& mp3, int bitRate);
