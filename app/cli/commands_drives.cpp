// snapmend drives: builds the drive tree the mode dialogs start from (removable disks with their
// partitions, removable logical drives), runs the automatic partition search on disks without a
// recognised partition, and prints the tree and every item's property list.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include "app/cli/command.h"
#include "app/cli/console_sink.h"
#include "app/cli/interrupt.h"
#include "common/text.h"
#include "device/device_map.h"
#include "device/drive_enum.h"
#include "device/media_description.h"
#include "device/partition_search.h"
#include "device/sysfs_disks.h"

namespace snapmend::cli {

namespace {

// The mode name handed to every device call in this file, so the tree, the automatic search and
// each item's property list are all produced for the same mode.
constexpr std::string_view kMode = "Basic Search";

using device::DriveList;
using device::PropertyRow;

// What selecting one tree item yields: its property rows, plus the hint that goes with them.
struct ItemView {
    std::vector<PropertyRow> rows;
    std::string hint;
};

// Selects the item the way the mode dialog does, through selectDriveItem in kMode, and keeps only
// the properties and the hint.
ItemView viewOf(const device::DeviceMap& devices, const DriveList& list, ItemId item) {
    const auto sel = device::selectDriveItem(devices, list, item, kMode);
    return {sel.properties, sel.hint};
}

// Walks the tree depth first through forEach. An item is tagged "[found]" exactly when it has an
// entry in itemColors, which is how the search's additions are told apart in the text output.
void printTree(const DriveList& list) {
    list.tree.forEach([&](ItemId id, int depth) {
        const bool found = list.itemColors.count(id) != 0;
        // %*s pads an empty string to depth*2 columns, so an item at depth 3 starts after six
        // spaces.
        std::printf("%*s%s%s\n", depth * 2, "", list.tree.label(id).c_str(), found ? "  [found]" : "");
    });
}

// Prints, for each item in tree order, a blank line, its label and its rows. Names are trimmed and
// left-aligned in 28 columns so the values line up.
void printProperties(const device::DeviceMap& devices, const DriveList& list) {
    list.tree.forEach([&](ItemId id, int) {
        const ItemView v = viewOf(devices, list, id);
        // An item without property rows prints nothing at all, not even its label.
        if (v.rows.empty()) return;
        std::printf("\n%s\n", list.tree.label(id).c_str());
        for (const auto& r : v.rows) std::printf("  %-28s %s\n", trim(r.name).c_str(), r.value.c_str());
    });
}

// Builds one node and recurses into its children, so the JSON nesting mirrors the tree. Each node
// always carries a "children" array, which is empty for a leaf. "color" and "properties" appear
// only when they apply.
nlohmann::ordered_json treeJson(const device::DeviceMap& devices, const DriveList& list, ItemId id) {
    nlohmann::ordered_json node;
    node["label"] = list.tree.label(id);
    node["image"] = list.tree.item(id).image;
    // "green" carries the same meaning as "[found]" in the text output: the item has an entry in
    // itemColors.
    if (list.itemColors.count(id)) node["color"] = "green";
    const ItemView v = viewOf(devices, list, id);
    if (!v.rows.empty()) {
        nlohmann::ordered_json rows = nlohmann::ordered_json::array();
        for (const auto& r : v.rows) rows.push_back({{"name", r.name}, {"value", r.value}});
        node["properties"] = rows;
    }
    nlohmann::ordered_json children = nlohmann::ordered_json::array();
    for (const ItemId c : list.tree.children(id)) children.push_back(treeJson(devices, list, c));
    node["children"] = children;
    return node;
}

// Filled by CLI11 while defineDrives' options are parsed. The sysfs and dev roots default to the
// live system.
struct DrivesOptions {
    bool json = false;
    bool noSearch = false;
    std::vector<std::string> disks;
    std::vector<std::string> volumes;
    std::optional<std::string> media;
    std::string sysfsRoot = "/sys";
    std::string devRoot = "/dev";
};

// Merges the command line's media with an optional description and attaches them against the disks
// read from sysfs. It then builds the drive tree, searches pending disks unless told not to, and
// prints text or JSON. A bad description or a failed attach gives kExitUsage. An interrupted
// search gives kExitFailure after the partial results are printed.
int runDrives(const DrivesOptions& o) {
    const bool json = o.json;
    const bool noSearch = o.noSearch;
    const auto& diskPaths = o.disks;
    const auto& volumePaths = o.volumes;
    const auto& mediaFile = o.media;
    const auto& sysfsRoot = o.sysfsRoot;
    const auto& devRoot = o.devRoot;

    device::MediaDescription media;
    if (mediaFile) {
        auto parsed = device::readMediaDescription(*mediaFile);
        if (!parsed) {
            std::fprintf(stderr, "snapmend drives: %s\n", parsed.error().detail.c_str());
            // A description that cannot be read stops the command before anything is attached.
            return kExitUsage;
        }
        media = std::move(*parsed);
    }
    // Disks and volumes named on the command line come before the description's.
    std::vector<device::DiskDescription> disks;
    // With --disk a --disk b and a description listing disk c, the final order is a, b, c: the
    // list is rebuilt with the command-line entries first.
    for (const auto& p : diskPaths) {
        device::DiskDescription d;
        d.path = p;
        disks.push_back(std::move(d));
    }
    // Appended after the command-line entries and then moved back into media, so attachMedia sees
    // the merged list.
    disks.insert(disks.end(), media.disks.begin(), media.disks.end());
    media.disks = std::move(disks);
    std::vector<device::VolumeDescription> volumes;
    for (const auto& p : volumePaths) {
        device::VolumeDescription v;
        v.path = p;
        volumes.push_back(std::move(v));
    }
    // Volumes are merged in the same way as the disks, command-line entries first.
    volumes.insert(volumes.end(), media.volumes.begin(), media.volumes.end());
    media.volumes = std::move(volumes);

    // The sysfs root is used both by the device map and by readSysfsDisks, so both see the same
    // system. attachMedia collects its remarks in notes.
    device::DeviceMap devices(sysfsRoot);
    std::vector<std::string> notes;
    const auto machine =
        device::attachMedia(devices, media, device::readSysfsDisks(sysfsRoot, devRoot), notes);
    if (!machine) {
        std::fprintf(stderr, "snapmend drives: %s\n", machine.error().detail.c_str());
        return kExitUsage;
    }

    DriveList list;
    // The tree is filled into list. The return value is the first item still waiting for a
    // partition search, or kNoItem when every disk already shows a recognised partition.
    const ItemId firstPending = device::makeDriveTree(devices, *machine, kMode, list);
    std::vector<std::string> messages;
    bool stopped = false;
    // The search runs only when it is not switched off and there is at least one pending disk.
    // Otherwise messages stays empty and stopped stays false.
    if (!noSearch && firstPending != kNoItem) {
        // The interrupt handler object lives only inside this block, around the search.
        StopOnInterrupt interrupt;
        ConsoleSink sink(std::nullopt, interrupt.token());
        const auto results = device::autoSearchPendingDisks(devices, list, kMode, sink, interrupt.token());
        sink.finishLine();
        // Each search result adds one message. Its notes are appended after those from attaching.
        for (const auto& r : results) {
            messages.push_back(r.message);
            for (const auto& n : r.notes) notes.push_back(n);
        }
        // Read after the search has returned, so a Ctrl-C at any point in the search ends up as
        // stopped=true.
        stopped = interrupt.interrupted();
    }
    // Final note order: attach notes, then search notes, then the tree's own notes.
    notes.insert(notes.end(), list.notes.begin(), list.notes.end());

    if (json) {
        // ordered_json keeps the keys in the order written here.
        const nlohmann::ordered_json out = {{"computerName", machine->computerName},
                                            {"tree", treeJson(devices, list, list.root)},
                                            {"logDriveTable", list.logDriveTable},
                                            {"diskIdentityTable", list.diskIdentityTable},
                                            {"mediaList", list.mediaList},
                                            {"messages", messages},
                                            {"notes", notes},
                                            {"stopped", stopped}};
        std::printf("%s\n", out.dump(2).c_str());
    } else {
        printTree(list);
        printProperties(devices, list);
        // The blank line separates the messages from the property lists only when there are
        // messages.
        if (!messages.empty()) std::printf("\n");
        for (const auto& m : messages) std::printf("%s\n", m.c_str());
        for (const auto& n : notes) std::printf("note: %s\n", n.c_str());
        if (stopped) std::printf("Stopped: the partitions found so far are listed.\n");
    }
    // An interrupted search exits with kExitFailure even though everything found so far was
    // printed.
    return stopped ? kExitFailure : kExitOk;
}

} // namespace

// The options live in a shared_ptr that the returned runner captures by value. This keeps them
// alive after this function returns, while CLI11 writes into them during parsing.
Runner defineDrives(CLI::App& cmd) {
    auto o = std::make_shared<DrivesOptions>();
    cmd.description(
        "Prints the drive tree (My Computer, Physical Drives, Logical Drives, the disks with their partitions, the "
        "drives) and each item's property list. Removable disks come from the system (sysfs); a disk without a "
        "recognised partition is searched for lost partitions, and what that finds is marked [found].");
    // Each --disk takes one path. The option is repeated for more disks, and the order given is
    // the attach order.
    cmd.add_option("--disk", o->disks,
                   "attach an image or block device as the next physical disk (removable media, USB, 512-byte "
                   "sectors, 255 heads of 63 sectors)")
        ->type_name("PATH")
        ->allow_extra_args(false);
    cmd.add_option("--volume", o->volumes, "attach an image or partition as the next removable drive, from E:")
        ->type_name("PATH")
        ->allow_extra_args(false);
    cmd.add_option("--media", o->media,
                   "a JSON media description: {\"computerName\": ..., \"disks\": [{\"path\", \"model\", "
                   "\"vendor\", \"revision\", \"serial\", \"bus\", \"mediaType\": \"removable\"|\"fixed\", "
                   "\"bytesPerSector\", \"sectorsPerTrack\", \"heads\", \"cylinders\"}], \"volumes\": [{\"path\", "
                   "\"letter\", \"label\", \"fileSystem\", \"serial\", \"freeBytes\", \"removable\"}]}; paths are "
                   "relative to FILE")
        ->type_name("FILE");
    cmd.add_flag("--no-search", o->noSearch, "do not search disks without partitions");
    cmd.add_flag("--json", o->json, "print the tree and the lists as JSON");
    // Where the system's disks are described; tests point these at a fake tree.
    cmd.add_option("--sysfs", o->sysfsRoot)->group("");
    cmd.add_option("--dev", o->devRoot)->group("");
    // The exit code table shared by the commands is appended after the command's own notes.
    cmd.footer(
        "Fixed disks (internal or USB hard disks) are not listed. To recover from one, attach it with --disk "
        "/dev/sdX (it is then taken as removable media), or describe it in --media.\n"
        "Ctrl-C stops the partition search; what was found so far is still listed.\n" +
        std::string(kExitCodesText));
    return [o] { return runDrives(*o); };
}

} // namespace snapmend::cli
