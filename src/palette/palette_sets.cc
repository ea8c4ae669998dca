#include "palette/palette_sets.h"

struct PaletteCatalogIndex {};

PaletteCatalog::PaletteCatalog() : PaletteCatalog(kPaletteCatalogBudget) {}
PaletteCatalog::PaletteCatalog(std::size_t budget_bytes)
    : budget(budget_bytes), index(std::make_unique<PaletteCatalogIndex>()) {}
PaletteCatalog::PaletteCatalog(PaletteCatalog&&) noexcept = default;
PaletteCatalog& PaletteCatalog::operator=(PaletteCatalog&&) noexcept = default;
PaletteCatalog::~PaletteCatalog() = default;
