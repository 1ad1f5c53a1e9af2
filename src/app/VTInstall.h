#pragma once

namespace vistrel {

// Wires the SDK together: what each subsystem asks of the others through its own small interface is
// connected here, and nowhere else. Idempotent; the controller calls it when it is first made.
void VTInstall();

}  // namespace vistrel
