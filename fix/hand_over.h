#pragma once

#include <string_view>

namespace kanakeys::fix {

// What a client was asked to take out: the text before its cursor as it was and as
// it must be once the characters are out, and the text after the cursor, which stays.
struct Deletion {
    std::string_view Before;
    std::string_view Kept;
    std::string_view After;
};

// How far the client has got with the deletion, by the text it reports around
// its cursor.
enum class DeletionShown {
    Done,
    // Partly applied, or the cursor moved to the start of the characters first,
    // as Firefox does before it takes them out, or done but reported without the
    // spaces that end the text, as Writer reports it.
    Underway,
    // The text as it was before the deletion.
    Untouched,
    // Anything else: the client changed its text some other way.
    Other,
};

DeletionShown ShownDeletion(const Deletion& deletion, std::string_view before,
                            std::string_view after);

// What becomes of the text that takes the characters' place.
enum class HandOver { Write, Wait, GiveUp };

// On a report from the client: the text goes in once the characters show gone.
HandOver OnReport(DeletionShown shown);

// Once the client has had its time, or the user types on. Once the deletion is on
// its way, the text goes in whatever the client shows: clients report their text
// late, stale or not at all (Firefox and GTK 4 report it only with the next key,
// and Firefox may report it untouched, then take the characters out a second
// later). Text left beside the characters the undo takes out again; characters
// taken out with nothing in their place are lost. A client that reported its text
// untouched since the deletion was asked for gets longer first (Wait).
HandOver WhenTimeIsUp(DeletionShown shown, bool reportedSince);

}  // namespace kanakeys::fix
