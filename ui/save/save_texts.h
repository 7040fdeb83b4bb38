// The texts of the save, open and log windows, in one place so that the windows and the tests
// that read them agree.
#pragma once

namespace snapmend::ui::texts {

// Save entry points and guards
inline constexpr char kSaveNotAvailable[] =
    "Saving function is not available at this step.\n\nTo save recovered data, first you need to scan the drive and "
    "recover the lost data.\n\nSelect the Drive from tree and click next to continue.";
// The guard text for a save asked for while a scan still runs. Blank lines split the message into
// paragraphs.
inline constexpr char kSaveWhileScanning[] =
    "Disk scanning process is still going on.\n\nTo save recovered data, please allow the scanning process to be "
    "completed.";
// Shown when a save finds nothing selected to save.
inline constexpr char kNothingSelected[] =
    "No item has been selected. Please select the item you want to save from left panel.";
// The captions of the popup menu entries.
inline constexpr char kSaveMenuItem[] = "Save";
inline constexpr char kOpenMenuItem[] = "Open";
inline constexpr char kSaveAllMenuItem[] = "Save All";

// Save As window and folder browser
inline constexpr char kSaveAsCaption[] = "Save As";
// Tells the user that saved items keep the folder layout they were found in.
inline constexpr char kSaveAsExplanation[] =
    "Recovered files and folders will be saved under this folder, with the folder structure they were found in.";
inline constexpr char kBrowse[] = "Browse";
// The trailing space after the colon is part of the title.
inline constexpr char kBrowseTitle[] = "Browse the Destination path where the recovered data will be saved : ";

// Counting window
inline constexpr char kCountingText[] = "Calculating Total Number of Files, Please Wait ...";
// The labels beside the totalFiles and totalFolders counts in the counting window.
inline constexpr char kTotalFiles[] = "Total Files :";
inline constexpr char kTotalFolders[] = "Total Folders :";
// Shared by the counting window and the hidden "gathering" label of the save progress window.
inline constexpr char kGathering[] =
    "Gathering Clusters Linking Information. This may take a while, Please wait...";

// Replace dialog
inline constexpr char kReplaceCaption[] = "Information";
// The spaces before each colon are part of the text and differ between the two captions.
inline constexpr char kReplaceFileName[] = "File Name            :";
inline constexpr char kReplaceNewFileName[] = "New File Name    :";
inline constexpr char kReplaceApplyAll[] = "Apply the answer to all the files";
inline constexpr char kOverwrite[] = "Overwrite";
inline constexpr char kRename[] = "Rename";
// kSkip and kStop also serve as object names for the buttons of the progress windows, so editing
// them renames those buttons.
inline constexpr char kSkip[] = "Skip";
inline constexpr char kCancel[] = "Cancel";
inline constexpr char kStop[] = "Stop";

// Save progress window
inline constexpr char kSavingCaption[] = "Saving Files...";
inline constexpr char kProgressFileName[] = "File Name :";
inline constexpr char kProgressFilePath[] = "File Path  :";
// The leading space is part of the caption.
inline constexpr char kCurrentFileLabel[] = " Recovered Current File :";
inline constexpr char kTotalFilesLabel[] = "Total Files Recovered :";
inline constexpr char kTotalFoldersLabel[] = "Total Folders Recovered :";
// Urges the user to let the save finish rather than press Stop.
inline constexpr char kSavingHint[] =
    "To stop saving Data press 'Stop' button or Please wait for the process to be completed. It is strongly "
    "recommended that you should allow the software to complete the saving of Data.";

// Open window
inline constexpr char kOpeningFile[] = "Opening File :";
// The form with a trailing space, for joining to a file name; kOpeningFile is the bare label.
inline constexpr char kOpeningFilePrefix[] = "Opening File : ";
inline constexpr char kMayTakeAWhile[] = "This may take a while, Please wait...";

// Logs
inline constexpr char kLogFilter[] = "QSL Files (*.QSL *.qsl)";
inline constexpr char kPleaseWait[] = "It may take a while, Please wait...";
// Save Log's guard text when there are no results to index yet.
inline constexpr char kSaveLogNoResults[] =
    "To save the Log (index of recovered files and folders) of recovery, first you need to scan the drive and "
    "recover the lost data.";
// Save Log's guard text while a scan still runs.
inline constexpr char kSaveLogWhileScanning[] =
    "Disk scanning process is still going on.\n\nTo save the Log (index of recovered files and folders) of "
    "recovery, please allow the scanning process to be completed.";
// For Load Log during a scan, this points the user to Stop instead of refusing outright.
inline constexpr char kLoadLogWhileScanning[] =
    "Disk scanning process is still going on.\n\nIf you have previously saved Log (index of recovered files and "
    "folders) file of Kestrevan Recovery and want to load the recovery results from Log instead of scanning the "
    "drive, you can cancel the scanning by clicking on \u2018Stop\u2019 button.";
// For Load Log at a step where loading is not allowed, this points the user back to the previous
// screen.
inline constexpr char kLoadLogAtThisStage[] =
    "Recovery log cannot be loaded at this stage.\n\nIf you have previously saved Log (index of recovered files and "
    "folders) file of Kestrevan Recovery and want to load the recovery results from Log instead , click on "
    "\u2018Back\u2019 button and load Log from previous screen.";

} // namespace snapmend::ui::texts
