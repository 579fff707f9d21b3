#pragma once

// The greetings-folder rule of the greeting frame: files of the greetings folder show by their
// bare names and bare names are taken as files of that folder. The greetings folder is the data
// folder's "Greetings/" or the shipped one (the lookup of every data file), so the default
// greetings show by their bare names too. Words to speak show and store on one line.

#include <string>

struct GreetingFolders {
    std::string data;    // the data folder's greetings folder, with a trailing "/"
    std::string shipped; // the shipped greetings folder, with a trailing "/"; may be empty
};

// The data folder's "Greetings/" and the resource folder's.
GreetingFolders DefaultGreetingFolders();

// Whether the folder (with or without a trailing "/") is one of the greetings folders; letter
// case is ignored.
bool IsGreetingsFolder(const std::string& folder, const GreetingFolders& folders);

// What the frame shows for a stored text: a wave or text file of a greetings folder that exists
// by its bare name, another file as it stands, words with every line feed a blank. With the rule
// off, the text as it stands.
std::string GreetingDisplayText(const std::string& text, bool useRule,
                                const GreetingFolders& folders);
// What the frame stores for a shown text: a bare wave or text file name as the greetings
// folder's file (the data folder's copy when there is one, else the shipped one when there is
// one, else the data folder's path), any other file as it stands, words with every line feed a
// blank. With the rule off, the text as it stands.
std::string GreetingFullText(const std::string& text, bool useRule,
                             const GreetingFolders& folders);
