#pragma once
// The console's commands: identifier, label, prompt, where each is offered, and when it is enabled.
// One table serves the menu bar, the toolbar, the tray menu and the online list's context menu.

#include <vector>

namespace qor {

// Where a command is offered.
enum CommandPlace : unsigned {
  PLACE_MENU_BAR = 1u,
  PLACE_TOOL_BAR = 2u,
  PLACE_TRAY_MENU = 4u,
  PLACE_CONTEXT_MENU = 8u,
};

struct CommandInfo {
  int id;
  const char* label;
  const char* prompt;  // the status-bar text; nullptr for commands without a prompt
  const char* tip;     // the tool tip; nullptr repeats the prompt
  unsigned places;
};

// What the enabling rules read, taken from the engine and the list at each evaluation.
struct CommandState {
  bool locked = false;
  bool driverOpen = false;
  bool billingRunning = false;
  bool remoteServerRunning = false;
  bool rowSelected = false;        // the list has a selected row (single selection)
  bool selectedIsRadius = false;   // that row's session came from RADIUS
  int autoStartFlag = 0;           // the frame's: the autostart entry is present
  // config.txt lines 12, 15, 16, 19, 22, 29, 32 and 33.
  int mode = 0;
  int clientIsolation = 0;
  int plugPlay = 0;
  int radius = 0;
  int defaultOpenSites = 0;
  int urlLogging = 0;
  int upnp = 0;
  int clientPppoe = 0;
};

// Every command, in no particular order.
const std::vector<CommandInfo>& Commands();
// The command with this id; nullptr for an unknown id.
const CommandInfo* FindCommand(int id);
// The command's enabling rule; false for an unknown id.
bool IsCommandEnabled(int id, const CommandState& state);

// Menu layouts: command ids, MENU_SEPARATOR for a separator, MENU_OTHER_SETTINGS for the "其它设置" popup.
constexpr int MENU_SEPARATOR = 0;
constexpr int MENU_OTHER_SETTINGS = -1;

struct MenuLayout {
  const char* title;
  std::vector<int> items;
};

// The menu bar's three popups, in order.
const std::vector<MenuLayout>& MenuBarLayout();
// The "其它设置" popup of the settings menu.
const MenuLayout& OtherSettingsLayout();
const std::vector<int>& ToolBarLayout();
const std::vector<int>& TrayMenuLayout();
const std::vector<int>& ContextMenuLayout();

}  // namespace qor
