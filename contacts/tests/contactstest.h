#pragma once

// What the phone book's store tests share: the fixture of a temporary program folder and
// small builders of "Contacts.xml" files.

#include "contacts/contacts.h"
#include "foundation/core/xmlwrap.h"
#include "tests/support/dovrintest.h"

#include <functional>
#include <string>

class ContactsTest : public DovrinTest {
protected:
    std::string book(const std::string& name = "Contacts.xml") const { return homePath(name); }

    // Writes the file from the tree the builder makes; the path.
    std::string writeBook(const std::function<void(CTreeNode* root)>& build,
                          const std::string& name = "Contacts.xml") const {
        CXMLWrap xml;
        xml.Root()->AddItem("CVersion", CVersion().Text());
        build(xml.Root());
        EXPECT_TRUE(xml.SaveXML(book(name)));
        return book(name);
    }

    static CTreeNode* folder(CTreeNode* parent, const std::string& name) {
        CTreeNode* node = parent->AddChild();
        node->AddItem("Name", name);
        return node;
    }

    // An entry identified by its number (key 0) or by its real name (key 1).
    static CTreeNode* entry(CTreeNode* parent, const std::string& id, const std::string& cname,
                            const std::string& number, int key = 0,
                            const std::string& realName = {}) {
        CTreeNode* node = parent->AddChild();
        node->AddItem("IsFolder", "0");
        node->AddItem("CName", cname);
        node->AddItem("RealName", realName);
        node->AddItem("ThisGUID", id);
        node->AddItem("Number", number);
        node->AddItem("Key", std::to_string(key));
        return node;
    }
};
