#pragma once
// The state of one virtual scanner unit that every instance in every process shares: the sheets in
// its feeder, armed faults, what the programs wrote to its LCD and its profile memory, and the button
// presses made from outside. It lives in a small text file per unit below the user's application data
// folder; every change is one locked read-modify-write.
#include "outside/virtualscanner/PageGenerator.h"
#include "platform/core/Guid.h"
#include "platform/core/Types.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kf::virtualscanner {

enum class FaultKind {
    NoPaper,        // the paper check answers no paper
    NeedsCleaning,  // the paper check answers that the feeder needs cleaning
    DoubleFeed,     // the paper check answers a double feed
    PaperJam,       // a block of the sheet fails with a paper jam
    LidOpen,        // begin job answers lid open
    Locked,         // begin job answers scanner locked
    WarmingUp,      // the lamp check and the start of scanning answer warming up
    Vanish,         // the unit is gone until the fault is cleared
};

// One armed fault: "<name>[@<sheet>][*<count>]", for example "jam@2" or "warming*3". Without a sheet
// it fires at the next chance; the count says how often (for warming: how many lamp checks and how many
// starts answer warming up). A vanish stays until cleared.
struct Fault {
    FaultKind kind = FaultKind::NoPaper;
    int sheet = 0;      // sheet of the job from 1; 0: any
    int count = 1;
    int startCount = 0; // warming only: starts still to answer warming up
};

// Parses one fault; nothing for an unknown name or a malformed number.
std::optional<Fault> parseFault(std::string_view text);
std::string faultText(const Fault& fault);
// The device status the fault answers.
LONG faultStatus(FaultKind kind);

struct Press {
    unsigned sequence = 0;
    std::string button;
    LONG value = 0;
};

struct UnitState {
    int sheetsLeft = 0;
    std::vector<Fault> faults;
    std::string lcdButton;     // the last LCD text command
    std::string lcdText;
    LONG lcdSource = 0;
    unsigned lcdUpdates = 0;
    std::string profileList;   // the device's profile memory
    unsigned profileListWrites = 0;
    unsigned pressCount = 0;   // presses ever recorded; the sequence of the last one
    std::vector<Press> presses;// the latest presses, oldest first

    bool isVanished() const;
};

// What was delivered for one side, recorded beside the device's state as it is scanned.
struct DeliveredSide {
    int sheet = 0;
    int side = 0;
    int xResolution = 0, yResolution = 0;
    ColourMode mode = ColourMode::Colour;
    int width = 0, lines = 0;
    double skewDegrees = 0;
    bool blank = false;
    PageContent content;
    std::string codedSha256;   // a side the device compressed: the SHA-256 of its coded bytes, in hex
};

class StateStore {
public:
    // unit 0 is a single device. initialSheets fills the feeder when the state does not exist yet.
    StateStore(const CLSID& classId, unsigned unit, int initialSheets);

    UnitState read() const;
    // Runs change on the current state under the lock and saves the result. Throws HResultError when the
    // state cannot be written (the file is then unchanged).
    void update(const std::function<void(UnitState&)>& change) const;

    // Records a press made from outside; answers its sequence number.
    unsigned addPress(const std::string& button, LONG value) const;

    const std::filesystem::path& file() const { return m_file; }
    // The record of delivered sides: an INI file with one "[Side n]" section per side.
    std::filesystem::path deliveredFile() const;
    void recordDelivered(const DeliveredSide& side) const;
    std::vector<DeliveredSide> readDelivered() const;

private:
    std::filesystem::path m_file;
    int m_initialSheets = 0;
};

// The folder of the virtual scanners' state files.
std::filesystem::path stateFolder();

} // namespace kf::virtualscanner
