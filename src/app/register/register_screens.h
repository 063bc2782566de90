/*
 * Declares the patient and test-rate screens together with the add and edit actions that redraw
 * them.
 */
#pragma once
#include "app/area_screens.h"

namespace kelvane::app {

// Patients and Tests & Rates.
class RegisterScreens final : public AreaScreens {
 public:
  using AreaScreens::AreaScreens;

  void show_patients();
  void add_patient();
  void show_services();
  void add_service();
  void edit_service(RecordTable* table);
};

}  // namespace kelvane::app
