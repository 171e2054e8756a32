#include "config/assets.hpp"
#include "lib/program.hpp"
#include "shell/shell.hpp"

namespace quorvelle::assets {
// The web interface's files, embedded by the build (src/CMakeLists.txt).
const app::AssetTable& program();
}  // namespace quorvelle::assets

int main() { return quorvelle::shell::run(quorvelle::assets::program(), quorvelle::app::setup_app); }
