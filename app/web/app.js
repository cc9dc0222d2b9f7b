'use strict';
/* The page's main script. Sections below are kept in this order; each one
   adds its own handlers at load. Code in one section reaches another only
   through function declarations (hoisted), never through another section's
   top-level const/let while the script is still loading. */

// ==== core: shared helpers, state, boot rules, player view, look and effects ====

// ==== library views: Liked Songs and Playlists ====

// ==== search views ====

// ==== up-next popup ====
