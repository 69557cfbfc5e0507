// Outputs edited since they were written: the window asks before it
// replaces them.
#include "app/form1.hpp"

#include "core/commit_stamp.hpp"

// Runs the operation once with no choice and, if that is refused, once more with the user's
// answer. Only TChangedOutputsError is caught, and only around the first run, so other errors, and
// anything the second run throws, pass to the caller.
void TForm1::RunAskingAboutEdited(const std::function<void(std::optional<TEditedChoice>)>& run, bool offerKeep,
                                  const std::string& one, const std::string& many, const std::string& cancelled)
{
    std::vector<std::string> edited;
    try {
        run(std::nullopt);
        return;
    } catch (const TChangedOutputsError& refused) {
        edited = refused.Paths;  // nothing was written
    }
    const std::size_t count = edited.size();
    const TEditedChoice choice =
        AskAboutEdited(EditedSinceWrittenText(count, one, many), FewNamesText(edited), offerKeep, count);
    // Cancel returns normally, so the caller sees no error. With one "file" the status reads
    // "Conversion cancelled: the edited file was kept, nothing was written".
    if (choice == TEditedChoice::Cancel) {
        SetStatus(cancelled + ": " + (count == 1 ? "the edited " + one + " was kept"
                                                 : "the " + std::to_string(count) + " edited " + many + " were kept") +
                  ", nothing was written");
        return;
    }
    run(choice);
}

TForm1::TEditedChoice TForm1::AskAboutEdited(const std::string& question, const std::string& names, bool offerKeep,
                                             std::size_t count)
{
    // A hook that is set answers instead of the dialog.
    if (EditedQuestion) return EditedQuestion(question, names, offerKeep);
    const std::string them = count == 1 ? "it" : "them";
    Gtk::MessageDialog dialog(*this, question, false, Gtk::MESSAGE_QUESTION, Gtk::BUTTONS_NONE, true);
    dialog.set_title("Tessaran");
    dialog.set_secondary_text(names);
    dialog.add_button("_Replace " + them, Gtk::RESPONSE_YES);
    if (offerKeep) dialog.add_button("_Keep " + them, Gtk::RESPONSE_NO);
    dialog.add_button("_Cancel", Gtk::RESPONSE_CANCEL);
    // Enter takes the answer that replaces nothing: Keep where it is offered, otherwise Cancel.
    dialog.set_default_response(offerKeep ? Gtk::RESPONSE_NO : Gtk::RESPONSE_CANCEL);
    switch (dialog.run()) {
    case Gtk::RESPONSE_YES: return TEditedChoice::Replace;
    case Gtk::RESPONSE_NO: return TEditedChoice::Keep;
    // Closing the dialog or pressing Escape also lands here and counts as Cancel.
    default: return TEditedChoice::Cancel;
    }
}
