/*
 * Stands in for a printer: start_job adds an entry to the job list and hands out a print job that
 * writes its pages into that entry. The entries stay in the spooler, so a test can read them after
 * the print job is gone, but the spooler must outlive every job it handed out.
 */
#pragma once
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/spooler.h"

namespace kelvane::test {

// Records print jobs instead of printing. `printer` empty: there is no default printer.
class RecordingSpooler final : public platform::Spooler {
 public:
  struct Page {
    int raster_width, raster_height, x, y, width, height;
  };
  struct Job {
    std::string name;
    std::vector<Page> pages;
    // Set by end() and also by the job's destructor, so it does not tell a finished job from an
    // abandoned one.
    bool ended = false;
  };

  std::optional<std::string> printer = std::string("Front Desk Laser");
  int area_width = 4800, area_height = 6800;  // printable area in device pixels
  // Compared with the number of pages already recorded: 1 records the first page and throws on the
  // second, which is not recorded. -1 never matches.
  int fail_on_page = -1;                      // the page (from 0) whose printing fails
  bool printers_folder = false;
  int printers_folder_opened = 0;
  std::vector<Job> jobs;

  std::optional<std::string> default_printer() override { return printer; }
  std::unique_ptr<platform::PrintJob> start_job(const std::string& name) override {
    // Throws before anything is added, so a refused job leaves no entry.
    if (!printer) throw std::runtime_error("No default printer is configured.");
    jobs.push_back(Job{name, {}, false});
    return std::make_unique<RecordingJob>(*this, jobs.size() - 1);
  }
  bool has_printer_settings() const override { return printers_folder; }
  void open_printer_settings() override { ++printers_folder_opened; }

 private:
  class RecordingJob final : public platform::PrintJob {
   public:
    RecordingJob(RecordingSpooler& s, size_t i) : s_(s), i_(i) {}
    ~RecordingJob() override { s_.jobs[i_].ended = true; }
    int page_width() const override { return s_.area_width; }
    int page_height() const override { return s_.area_height; }
    void print_page(const unsigned char*, int rw, int rh, int, int x, int y, int w, int h) override {
      if (static_cast<int>(s_.jobs[i_].pages.size()) == s_.fail_on_page)
        throw std::runtime_error("The spooler lost the printer.");
      s_.jobs[i_].pages.push_back(Page{rw, rh, x, y, w, h});
    }
    void end() override { s_.jobs[i_].ended = true; }

   private:
    RecordingSpooler& s_;
    // An index, since a later start_job may move the vector's elements. Clearing the list while a
    // job is alive would break it.
    size_t i_;
  };
};

}  // namespace kelvane::test
