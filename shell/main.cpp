// Entry point of both programs. quarn-tty always runs the game in the terminal; quarn (built
// with QUARN_DESKTOP) opens a desktop game window unless an argument is exactly "-term".
// main loads the player sprite first and ends with -1, touching nothing else, when it cannot.
#include "image/image.h"
#include "shell/shell.h"

#ifdef QUARN_DESKTOP
#include <string.h>

#include "desktop/desktop.h"
#include "terrain/terrain.h"
#include "world/world.h"

// The desktop mode: start values of the game windows, the game data (whatever loads), one
// game window with the fonts in its context, and the event loop until the last window closed.
static int RunDesktop() {
  SetDesktopStart();
  LoadGameData();
  if (world) RebuildWorld(world, true);
  if (TermOpen(nullptr)) {
    fonts_loaded = 0;
    static char fonts_dir[] = "./fonts";  // the path, and the cookie that names it to Scan
    zetListDir(fonts_dir, MyFont::Scan, fonts_dir);
    zetLoop();
  }
  if (player_sprite) FreeSprite(player_sprite);
  if (terrain) DeleteTerrain(terrain);
  if (world) DeleteWorld(world);
  return 0;
}

static bool TermArgument(int argc, char** argv) {
  for (int i = 1; i < argc; i++)
    if (strcmp(argv[i], "-term") == 0) return true;
  return false;
}
#endif

int main(int argc, char** argv) {
#ifdef QUARN_DESKTOP
  bool term = TermArgument(argc, argv);
#else
  (void)argc;
  (void)argv;
#endif
  player_sprite = LoadPlayer("./sprites/player.xp");
  if (!player_sprite) return -1;
#ifdef QUARN_DESKTOP
  if (!term) return RunDesktop();
#endif
  return RunTerminal();
}
