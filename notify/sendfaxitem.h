#pragma once

// The fax the send window sends: an item of the list of calls to place. The list's row owns
// it; the window keeps a weak handle and looks it up on each use, so a row deleted mid-send
// leaves the window sound.

#include "contacts/todialitem.h"

#include <memory>

using SendFaxItem = CToDialItem;
using SendFaxItemHandle = std::weak_ptr<SendFaxItem>;
