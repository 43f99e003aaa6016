// Finding recorder volumes among the drive list: by exact label or by a 0x9999xxxx serial number.
#include <cctype>

#include "mediadrv/media_driver.h"

namespace tapelift::mediadrv {

namespace {

constexpr uint32_t kRecorderSerialHigh = 0x9999;

// At most `limit` characters of UTF-8 text, never cutting one in half.
std::string truncate_characters(const char* text, size_t limit) {
    std::string out;
    size_t characters = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        bool starts_character = (static_cast<unsigned char>(*p) & 0xC0) != 0x80;
        if (starts_character && ++characters > limit) {
            break;
        }
        out.push_back(*p);
    }
    return out;
}

bool begins_with_floppy_letter(const std::string& root) {
    if (root.size() < 2 || root[1] != ':') {
        return false;
    }
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(root[0])));
    return letter == 'A' || letter == 'B';
}

}  // namespace

bool MediaDriver::qualifies(const platform::Volume& volume, bool skip_cdrom) const {
    // The rules apply in this order; the floppy rule is kept literally on the root string.
    if (begins_with_floppy_letter(volume.root)) {
        return false;
    }
    if (skip_cdrom && volume.kind == platform::VolumeKind::cdrom) {
        return false;
    }
    if (!volume.info_readable) {
        return false;
    }
    return volume.label == wanted_label_ || (volume.serial >> 16) == kRecorderSerialHigh;
}

int32_t MediaDriver::scan_for_drive(bool skip_cdrom, int32_t* drive) {
    while (cursor_ < drives_.size()) {
        size_t index = cursor_++;
        if (qualifies(drives_[index], skip_cdrom)) {
            *drive = static_cast<int32_t>(index);
            return 1;
        }
    }
    return 0;
}

int32_t MediaDriver::find_first_drive(const char* label, int32_t* drive) {
    if (drive == nullptr) {
        return 0;
    }
    wanted_label_ = truncate_characters(label != nullptr ? label : "", kMaxLabelCharacters);
    if (!refresh_drive_list()) {
        return 0;
    }
    for (ParamRecord& slot : param_cache_) {
        slot.fill(0xFF);
    }
    window_.name.clear();
    cursor_ = 0;
    // CD-ROM drives are skipped here only; FindNextDrive may still return one.
    return scan_for_drive(true, drive);
}

int32_t MediaDriver::find_next_drive(int32_t* drive) {
    if (drive == nullptr || !refresh_drive_list()) {
        return 0;
    }
    return scan_for_drive(false, drive);
}

}  // namespace tapelift::mediadrv
