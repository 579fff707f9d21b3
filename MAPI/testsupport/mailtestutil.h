#pragma once

// Mail the tests share: accounts in the test registry, Maildir folders made on disk, and one
// table of messages with the searches over them that every back end must answer alike.

#include "MAPI/mapiex.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

void WriteAccount(const std::string& name,
                  const std::vector<std::pair<std::string, std::string>>& values);
void SetDefaultAccount(const std::string& name);

// Makes a Maildir++ root with the given folders (".A.B" names without the dot: "A.B").
void MakeMaildir(const std::string& root, const std::vector<std::string>& folders);
// Puts a message into a folder directory (cur/ when seen or marked, else new/) with its
// modification time; returns the file's path.
std::string Deliver(const std::string& folderDir, const std::string& unique,
                    const std::string& message, bool seen, std::int64_t mtime,
                    bool inCur = false);

struct TableMessage {
    std::string unique;
    std::string subject; // as decoded, the key of the search table
    std::string text;    // the whole message
    bool seen = false;
    std::int64_t delivered = 0;
};
// The table's messages, their times placed around local midnight of the clock's today.
std::vector<TableMessage> TableMessages();

struct SearchCase {
    int type;
    std::string text;
    std::vector<std::string> subjects; // in delivery order
};
std::vector<SearchCase> SearchTable();
std::vector<SearchCase> DaysTable();

// The subjects of a list (and frees it); {"<none>"} for no list.
std::vector<std::string> Subjects(CMAPIMessages* list);
std::string Joined(const std::vector<std::string>& v);
