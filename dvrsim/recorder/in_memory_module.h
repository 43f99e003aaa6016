#pragma once
// A module that lives in memory: data files in a map, formats recorded, never fails unless told to.

#include <map>

#include "dvrsim/recorder/recorder_module.h"

namespace tapelift::dvrsim {

class InMemoryModule : public RecorderModule {
  public:
    explicit InMemoryModule(uint64_t capacity_sectors = 8388608) : capacity_(capacity_sectors) {}

    bool present() const override { return present_; }
    uint64_t capacity_sectors() const override { return capacity_; }
    bool formatted() const override { return formatted_; }

    bool write_data_file(const std::string& name, const std::vector<uint8_t>& content,
                         std::string& error) override;
    std::optional<std::vector<uint8_t>> read_data_file(const std::string& name, std::string& error) override;
    bool format(const ModuleLayoutRequest& request, std::string& error) override;

    std::map<std::string, std::vector<uint8_t>> files;
    std::vector<ModuleLayoutRequest> formats;
    bool present_ = true;
    bool formatted_ = true;
    bool fail_io = false;

  private:
    uint64_t capacity_;
};

}  // namespace tapelift::dvrsim
