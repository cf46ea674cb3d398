/* A library with no code of its own. The plug-in's web view opens WebKitGTK and GTK by their
   unversioned names, which only the -dev packages install; the bundle carries one of these under
   each unversioned name, and each needs the versioned runtime library, so opening it opens the
   real one and symbols are found through it. */
int pelmo_webview_shim;
