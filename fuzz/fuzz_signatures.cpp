// The signature databases: the input, after a selector byte, is one database file read as the
// Photo lists, or as the General file of the Video or Raw extension lists and their carve set.
#include <array>

#include "carving/signature_db.h"
#include "fuzz/fuzz_media.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace snapmend;
    if (size < 1) return 0;
    const auto& box = fuzz::sandbox();
    const std::filesystem::path file = box.writeFile("db.in", {data + 1, size - 1});
    const std::string name = file.filename().string();
    switch (data[0] % 3) {
    case 0: {
        carving::PhotoSignatureSets sets;
        (void)carving::loadSignatureFile(box.root(), name, "General", sets);
        break;
    }
    case 1: {
        carving::PhotoSignatureSets sets;
        (void)carving::loadSignatureFile(box.root(), name, "Advance", sets);
        break;
    }
    default: {
        carving::ExtensionList list;
        if (!carving::fillExtensionList(list, box.root(), name, name)) break;
        carving::SignatureSet set;
        (void)carving::loadSelectedSignatures(list, box.root(), name, set);
        break;
    }
    }
    return 0;
}
