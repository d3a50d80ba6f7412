// SPDX-License-Identifier: Apache-2.0
// The children listing of "ls": identifier, class, coloured status and name, one line each.
#include "objects/object_listing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "terminal/output.h"
#include "util/process.h"
#include "util/text.h"

namespace {

constexpr size_t kMinClassWidth = 5;
constexpr size_t kStatusWidth = 11;

// Controls, and the lead bytes of C1 controls and of hidden format characters.
bool needsSanitizing(std::string_view text)
{
    for (char c : text)
    {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f || byte == 0xc2 || byte == 0xd8 || byte == 0xe2 || byte == 0xef)
            return true;
    }
    return false;
}

// Names and classes stay on their line; most need no change and are appended as they are.
std::string_view cleanField(std::string_view text, std::string& scratch)
{
    if (!needsSanitizing(text))
        return text;
    scratch = sanitizeForTerminal(text, false);
    return scratch;
}

// Asks for a record to be loaded ahead of its use; nothing where the compiler has no such hint.
void prefetch(const ObjectInfo& record)
{
#if defined(__GNUC__)
    __builtin_prefetch(&record);
    __builtin_prefetch(reinterpret_cast<const char*>(&record) + sizeof(ObjectInfo) - 1);
#else
    (void)record;
#endif
}

} // namespace

StatusDisplay statusDisplay(int32_t status)
{
    static const StatusDisplay table[] = {
        {"Normal", "32"},  {"Warning", "36"},   {"Minor", "33"},    {"Major", "33;1"}, {"Critical", "31;1"},
        {"Unknown", "90"}, {"Unmanaged", "90"}, {"Disabled", "90"}, {"Testing", "35"},
    };
    auto index = static_cast<uint32_t>(status);
    return index < std::size(table) ? table[index] : StatusDisplay{"Unknown", "90"};
}

std::string listingText(const ChildrenList& children)
{
    std::string text;
    if (children.empty())
        return text;
    // Widths and sizes do not depend on the order: the records are read as they lie.
    const std::vector<ObjectInfo>& records = children.records();
    std::string scratch;
    size_t longestClass = 0;
    for (const ObjectInfo& child : records)
        longestClass = std::max(longestClass, cleanField(child.objectClass, scratch).size());
    const size_t classWidth = std::max(kMinClassWidth, longestClass) + 2;

    // One allocation for the whole text: fixed columns, colour sequences, names.
    const size_t fixedPerLine = 10 + classWidth + kStatusWidth + 1 + (g_plainOutput ? 0 : 16);
    size_t size = records.size() * fixedPerLine;
    for (const ObjectInfo& child : records)
        size += child.name.size();
    text.reserve(size);
    adviseLargeBuffer(text.data(), text.capacity());

    // In name order the records lie anywhere: each is asked for a few lines ahead.
    constexpr size_t kLookAhead = 8;
    const std::vector<uint32_t>& order = children.order();
    for (size_t line = 0; line < order.size(); ++line)
    {
        if (line + kLookAhead < order.size())
            prefetch(records[order[line + kLookAhead]]);
        const ObjectInfo& child = records[order[line]];

        // "%8u  ": right-aligned in eight characters, then two spaces.
        char digits[16];
        auto end = std::to_chars(digits, digits + sizeof(digits), child.id).ptr;
        const size_t digitCount = static_cast<size_t>(end - digits);
        if (digitCount < 8)
            text.append(8 - digitCount, ' ');
        text.append(digits, digitCount);
        text.append(2, ' ');

        std::string_view objectClass = cleanField(child.objectClass, scratch);
        text += objectClass;
        text.append(classWidth - objectClass.size(), ' ');

        StatusDisplay status = statusDisplay(child.status);
        appendColored(text, status.colour, status.name);
        text.append(kStatusWidth - std::strlen(status.name), ' ');

        text += cleanField(child.name, scratch);
        text += '\n';
    }
    return text;
}
