// The panel is drawn from the shared record as the refresh has just read it
// from the file, so what it shows is what every station has; the selected
// line is drawn in the selected attribute.
#include "input/Panel.h"

#include "console/Console.h"
#include "console/ScreenPlaces.h"
#include "input/EditorState.h"
#include "platform/Video.h"
#include "sync/SharedRecord.h"
#include "sync/SyncFile.h"

namespace {

int16_t ValueAttribute(uint16_t line) { return parameter == line ? kAttrSelected : kAttrBright; }

int16_t Row(int16_t line) { return static_cast<int16_t>(kFirstParameterRow + line); }

}  // namespace

void ShowParameters(int inBackground) {
    ReadSyncRecord();
    PutText(Row(0), kValueColumn, ValueAttribute(0), "%s", syncRecord.readWrite == 'R' ? "READ      " : "WRITE     ");
    PutText(Row(1), kValueColumn, ValueAttribute(1), "%s",
            syncRecord.overlaySequential == 'O' ? "OVERLAYED " : "SEQUENTIAL");
    if (!(inBackground != 0 && parameter == 2)) {
        PutText(Row(2), kValueColumn, ValueAttribute(2), "%-10d", syncRecord.recordSize);
    }
    if (!(inBackground != 0 && parameter == 3)) {
        PutText(Row(3), kValueColumn, ValueAttribute(3), "%-10d", syncRecord.iterations);
    }
    PutText(Row(4), kValueColumn, kAttrNormal, "%-10d", syncRecord.station);
}
