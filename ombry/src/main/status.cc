// status and where: is the app installed, and where does ombry look.
#include <nlohmann/json.hpp>

#include "app_db/paths.h"
#include "app_db/query.h"
#include "app_db/vault.h"
#include "main/handlers.h"
#include "output/print.h"

namespace ombry {

using nlohmann::json;

Result<> cmd_status(const CommandContext& ctx) {
  const bool as_json = is_json_mode(ctx.mode);
  // Without a vault, JSON mode prints only {"installed": false}. Human mode also shows which data
  // directory was checked.
  if (!vault_installed()) {
    if (as_json) {
      json o;
      o["installed"] = false;
      print_json(o);
      return {};
    }
    (void)print_line("Ombry app: not installed (no local vault found).");
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    (void)print_line("Data dir checked: " + display_path(*dir));
    return {};
  }
  // The vault is opened and all three queries run before anything is printed, so a failing query
  // returns an error with no partial status on standard output.
  auto vault = open_vault();
  if (!vault) return fail(vault.error());
  auto n = count_items(*vault);
  if (!n) return fail(n.error());
  auto totals = vault_totals(*vault);
  if (!totals) return fail(totals.error());
  auto pending = count_pending(*vault);
  if (!pending) return fail(pending.error());
  auto [bytes, in_vault] = *totals;
  if (as_json) {
    // nlohmann::json keeps its keys sorted, so the object prints as bytes, installed, ombrys,
    // pending_sync, vault, whatever the order of assignment.
    json o;
    o["bytes"] = bytes;
    o["installed"] = true;
    o["ombrys"] = *n;
    o["pending_sync"] = *pending;
    o["vault"] = in_vault;
    print_json(o);
    return {};
  }
  (void)print_line("Ombry app: installed");
  (void)print_line("Local:     " + std::to_string(*n) + " ombrys (" + std::to_string(in_vault) + " in Vault, " +
                   std::to_string(bytes) + " bytes)");
  // The sync line appears only when at least one change is queued.
  if (*pending > 0)
    (void)print_line("Sync:      " + std::to_string(*pending) + " change(s) queued (the app pushes these)");
  return {};
}

Result<> cmd_where(const CommandContext& ctx) {
  if (is_json_mode(ctx.mode)) {
    json o;
    o["installed"] = vault_installed();
    auto dir = app_data_dir();
    // A failure to resolve either directory fails the whole command before any JSON is printed.
    if (!dir) return fail(dir.error());
    o["app_data_dir"] = display_path(*dir);
    o["db"] = display_path(*dir / "ombrys.db");
    o["blobs"] = display_path(*dir / "blobs");
    auto state = cli_state_dir();
    if (!state) return fail(state.error());
    o["cli_state_dir"] = display_path(*state);
    print_json(o);
    return {};
  }
  // The data directory is resolved again on each pass, and any failure returns at once.
  for (const char* sub : {"", "ombrys.db", "blobs"}) {
    auto dir = app_data_dir();
    if (!dir) return fail(dir.error());
    // The label is chosen by the entry: empty gives "app data:  ", an entry starting with 'o'
    // ("ombrys.db") gives "database:  ", and anything else ("blobs") gives "blobs:     ".
    std::string label = *sub == '\0' ? "app data:  " : (sub[0] == 'o' ? "database:  " : "blobs:     ");
    // The empty entry shows the directory itself: appending an empty path would add a trailing
    // separator.
    auto path = *sub == '\0' ? *dir : *dir / sub;
    (void)print_line(label + display_path(path));
  }
  auto state = cli_state_dir();
  if (!state) return fail(state.error());
  (void)print_line("cli state: " + display_path(*state));
  (void)print_line(std::string("installed: ") + (vault_installed() ? "yes" : "no"));
  return {};
}

}  // namespace ombry
