#pragma once
// The pin instances open on the simulated device, counted across every process
// of the lab, 64- and 32-bit alike: the device has one set of pins, whichever
// program opens them, and a pin with one possible instance is busy for every
// other program while one holds it. An instance belongs to the plug generation
// it was opened at, and a process that ended without closing its instances no
// longer holds them (Windows closes a process's handles when it ends).
#include <windows.h>

namespace orvi::sim {

// Takes an instance of `pinId` for this process when fewer than `possible` are
// held at `generation`: its ticket (0 or more), or -1 when they are all held
// (or the lab cannot be mapped, or every slot is taken).
int AcquirePinInstance(LONG generation, ULONG pinId, ULONG possible);
// Gives back what `ticket` took; nothing when the device was plugged again
// since (the instance died with the old device).
void ReleasePinInstance(int ticket, LONG generation);
// The instances of `pinId` held now at `generation`, by any process.
ULONG HeldPinInstances(LONG generation, ULONG pinId);

}  // namespace orvi::sim
