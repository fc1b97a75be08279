// Program flow: start-up, the title screen, the games and their prompt, the
// farewell.
#include "devices/joystick.h"
#include "game/game.h"
#include "platform/dos.h"

using namespace dos;

int16_t control_mode = 0;
int16_t colour_table[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

void center_text(const char* text, int16_t row) {
    auto length = static_cast<uint16_t>(strlen(text));
    // Half of what is left of a 40-column row: 16 characters give (40 - 16) / 2 = 12. Blanks in
    // the text count too, which staggers the names on the title screen. Keep texts within 40
    // characters: 42 would wrap to 65534 and give column 32767.
    auto column = static_cast<uint16_t>(static_cast<uint16_t>(40u - length) >> 1);
    _settextposition(row, static_cast<int16_t>(column));
    _outtext(text);
}

void init_screen() {
    if (_setvideomode(_MRES16COLOR) == 0) return;
    _settextposition(1, 16);
    _settextcolor(colour_table[15]);
    _outtext("PELIXORNS");
}

void quit_game() {
    _clearscreen(_GCLEARSCREEN);
    _setvideomode(_DEFAULTMODE);
    exit(0);
}

// Run first by game_main, so that a second run in the same process does not inherit a poll limit,
// centres or an image pointer.
void reset_game_state() {
    control_mode = 0;
    ball_x = 160, ball_y = 100, prev_x = 0, prev_y = 0, ball_dx = 3, ball_dy = -1;
    left_paddle = {0, 0}, right_paddle = {0, 0};
    left_score = right_score = 0;
    ball_image = nullptr;
    frame_counter = 0;
    stick_limit = 0;
    axis_counts[0] = axis_counts[1] = axis_counts[2] = axis_counts[3] = 0;
    selected_stick = 0;
    stick_centre_a = {0, 0};
    stick_centre_b = {0, 0};
}

int game_main() {
    reset_game_state();
    if (detect_joystick() == 0) {
        printf("Where the HELL is the Joystick\n");
        // The program could not run: say so in the status too.
        exit(1);
    }
    // One sample serves both sticks, which should be at rest: steer_paddles moves a paddle when a
    // reading leaves these centres by more than 10. A stick that reads 0, 0 both here and later
    // leaves its paddle still.
    sample_game_port();
    selected_stick = 0;
    read_stick(&stick_centre_a.x, &stick_centre_a.y);
    selected_stick = 1;
    read_stick(&stick_centre_b.x, &stick_centre_b.y);

    init_screen();
    _clearscreen(_GCLEARSCREEN);
    _setcolor(colour_table[11]);
    _rectangle(_GBORDER, 0, 10, 310, 64);
    _setcolor(colour_table[15]);
    _rectangle(_GBORDER, 2, 12, 308, 62);
    _settextcolor(9);
    center_text(" P   E   L   I   X   O   R   N", 5);
    _settextcolor(11);
    center_text("By                   ", 12);
    center_text("Tod Wellhurn     ", 14);
    center_text("  Marlow Teskett", 16);
    center_text("        Henrik Dolavan", 18);
    center_text("            & Corwin Faulstay", 20);
    _settextcolor(14);
    center_text(" Please press \"Enter\" ", 24);
    getch();

    // This clears the title and draws on the screen to capture the ball, so it waits for the key
    // press; play_game needs the image.
    if (make_ball_image() == 0) {
        // No memory for the ball: back to the screen we found, and say why.
        _setvideomode(_DEFAULTMODE);
        printf("Not enough memory for the ball\n");
        exit(1);
    }
    control_mode = 1;

    bool another = true;
    while (another) {
        // Comes back after a win and also when a key stopped the game; both lead to the prompt.
        play_game();
        center_text("Another game perhaps (y/n)?", 20);
        bool answered = false;
        while (!answered) {
            int key = getch();
            if (key == 'y' || key == 'Y') {
                answered = true;
            } else if (key == 'n' || key == 'N') {
                answered = true;
                another = false;
            }
        }
    }

    _clearscreen(_GCLEARSCREEN);
    center_text("Thanks, see you soon!", 12);
    center_text("Press any Key", 24);
    getch();
    // Does not return, so game_main needs no return value.
    quit_game();
}
