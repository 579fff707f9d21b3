#pragma once

// Fills the seams that the lower subsystems declare with the program's own parts. Called once
// at start-up, after the application object exists.
void FillSeams();
