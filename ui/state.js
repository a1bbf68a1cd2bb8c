// What the page's parts share: the last answers of the back end and where the
// user is in them. Every other value belongs to the module that uses it.

export const state = {
  clipboardItems: [],
  favoriteItems: [],
  currentView: 'clipboard',
  searchQuery: '',
  visibleItems: [],
  selectedIndex: -1,
  selectedItemId: null,
  pinned: false,
  openMenuEntry: null,
};

export const idOf = (item) => String(item.id);
