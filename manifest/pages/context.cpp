/*
 * Fills a framework::AppContext from the fixed identity, the given icons, an asset source over the
 * page table, and page_permissions().
 */
#include "manifest/pages/context.h"

#include <memory>
#include <string>

#include "manifest/identity.h"
#include "manifest/pages/page_assets.h"
#include "manifest/pages/permissions.h"

namespace manifest {

framework::AppContext build_context(const EmbeddedTable& pages, std::optional<framework::RgbaImage> default_icon,
                                    std::vector<framework::RgbaImage> window_icons) {
  framework::AppContext context;
  context.product_name = std::string(kIdentity.product_name);
  context.version = std::string(kIdentity.version);
  context.identifier = std::string(kIdentity.identifier);
  context.default_icon = std::move(default_icon);
  context.window_icons = std::move(window_icons);
  // PageAssets keeps only the table's address, so pages must outlive every copy of this context;
  // the static table from page_table() does.
  context.assets = std::make_shared<PageAssets>(pages);
  context.permissions = page_permissions();
  return context;
}

}  // namespace manifest
