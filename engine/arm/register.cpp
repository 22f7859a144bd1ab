// The ARM engine as the runner's `--engine arm`: each run loads the program's chip image from the target
// build (build/target/arm/PROGRAM.elf, or the folder VBOARD_ARM_IMAGE_DIR names).
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "cli/session.hpp"
#include "engine/arm/arm_engine.hpp"

namespace {

// The environment variable wins over the folder compiled in, but only when it is not empty.
std::string arm_image_path(const std::string& program) {
  const char* dir = std::getenv("VBOARD_ARM_IMAGE_DIR");
  return std::string(dir != nullptr && *dir != '\0' ? dir : VBOARD_ARM_IMAGE_DIR) + "/" + program + ".elf";
}

// Registration is a side effect of initialising this constant, so "arm" is known only to a program
// that links this object in.
const bool registered = [] {
  vboard::register_engine("arm", [](vboard::Session& session) {
    const std::string path = arm_image_path(session.manifest().name);
    // Checked before the engine is built, so a missing image ends in a usage error that names the
    // path.
    if (!std::filesystem::exists(path)) {
      throw vboard::UsageError("program '" + session.manifest().name + "' has no ARM image (no " + path +
                               "; ./vboard target builds them)");
    }
    auto engine = std::make_shared<vb::arm::ArmEngine>(session.board(), path);
    vboard::EngineRun run;
    // The run shares ownership of the engine here; the lambdas below hold only a raw pointer and
    // must not be called after the state is released.
    run.state = engine;
    run.reset_entry = [e = engine.get()] { e->reset(); };
    run.global = [e = engine.get()](const std::string& name) { return e->global(name); };
    run.summary = [e = engine.get()] {
      return "arm engine: " + std::to_string(e->instructions()) + " instructions; deepest stack " +
             std::to_string(e->deepest_stack()) + " of " + std::to_string(e->stack_budget()) + " bytes";
    };
    return run;
  });
  return true;
}();

}  // namespace
