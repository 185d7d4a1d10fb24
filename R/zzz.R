# The parsnip model's registration (parsnip.R): now if parsnip is loaded,
# else when it loads. A failure there must not stop either package from
# loading; interaction_lasso() registers again and says why.
.onLoad <- function(libname, pkgname) {
  if (isNamespaceLoaded("parsnip")) try(register_parsnip(), silent = TRUE)
  setHook(packageEvent("parsnip", "onLoad"), function(...) try(register_parsnip(), silent = TRUE))
}
