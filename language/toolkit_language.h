// The toolkit's own texts (file dialog, edit menus) follow the language in force.
#pragma once

// Loads the toolkit's translation for theLanguage, or its English for a language it has none
// of. Called at start and whenever the language changes.
void ShowToolkitInLanguage();
