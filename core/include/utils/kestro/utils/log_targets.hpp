// Every fixed log target of the product, one table. A target is what a user
// names in a `KESTRO_LOG` directive and what Python's `logging` sees as the
// logger name ("::" turned into "."), so each text is part of the interface:
// a record is written under one of these names, never under a spelling of
// its own. Targets follow the code's own layering: `kestro_core::…` for the
// library, `kestro::…` for the command line, `kestro_py::…` for the Python
// bindings, `plovik_modeler_py::…` and `plovik::…` for the tables library.
#pragma once

#include <string_view>

namespace kestro::log::targets {

// The library's model, configuration and stores.
inline constexpr std::string_view kModel = "kestro_core::model";
inline constexpr std::string_view kConfigEdit = "kestro_core::config::local_fs";
inline constexpr std::string_view kKeyringStore = "kestro_core::credential_store::keyring_store";
inline constexpr std::string_view kLock = "kestro_core::lock";
// Waiting for another command's hold of a project, environment or index.
inline constexpr std::string_view kFileLock = "kestro_core::file_lock";
inline constexpr std::string_view kAuth = "kestro_core::auth";
inline constexpr std::string_view kHttp = "kestro_core::http";
// git's own configuration files, read for the settings of git's we follow.
inline constexpr std::string_view kGitConfig = "kestro_core::git_config";

// The environment, the workspace and project discovery.
inline constexpr std::string_view kLocalDirectory = "kestro_core::env::local_directory";
inline constexpr std::string_view kLocalDirectoryUtils = "kestro_core::env::local_directory::utils";
inline constexpr std::string_view kEnvUtils = "kestro_core::env::utils";
inline constexpr std::string_view kWorkspace = "kestro_core::workspace";
inline constexpr std::string_view kDiscover = "kestro_core::discover";

// What is read over the network.
inline constexpr std::string_view kKparDownload = "kestro_core::project::kpar_download";
inline constexpr std::string_view kIndex = "kestro_core::env::index";
inline constexpr std::string_view kDiscovery = "kestro_core::env::discovery";

// Resolving and solving. The solver's own records are capped at warn by the
// command line unless the filter variable says otherwise.
inline constexpr std::string_view kResolveCombined = "kestro_core::resolve::combined";
inline constexpr std::string_view kResolveRemote = "kestro_core::resolve::remote";
inline constexpr std::string_view kResolvePriority = "kestro_core::resolve::priority";
inline constexpr std::string_view kSolver = "kestro_core::solve::pubgrub";

// The library's commands.
inline constexpr std::string_view kAddCommand = "kestro_core::commands::add";
inline constexpr std::string_view kAuthCommand = "kestro_core::commands::auth";
inline constexpr std::string_view kBuildCommand = "kestro_core::commands::build";
inline constexpr std::string_view kEnvCommand = "kestro_core::commands::env";
inline constexpr std::string_view kEnvInstallCommand = "kestro_core::commands::env::install";
inline constexpr std::string_view kEnvUninstallCommand = "kestro_core::commands::env::uninstall";
inline constexpr std::string_view kExcludeCommand = "kestro_core::commands::exclude";
inline constexpr std::string_view kIncludeCommand = "kestro_core::commands::include";
inline constexpr std::string_view kIndexAddCommand = "kestro_core::commands::index::add";
inline constexpr std::string_view kIndexInitCommand = "kestro_core::commands::index::init";
inline constexpr std::string_view kIndexRemoveCommand = "kestro_core::commands::index::remove";
inline constexpr std::string_view kIndexYankCommand = "kestro_core::commands::index::yank";
inline constexpr std::string_view kInfoCommand = "kestro_core::commands::info";
inline constexpr std::string_view kInitCommand = "kestro_core::commands::init";
inline constexpr std::string_view kLockCommand = "kestro_core::commands::lock";
inline constexpr std::string_view kPublishCommand = "kestro_core::commands::publish";
inline constexpr std::string_view kRemoveCommand = "kestro_core::commands::remove";
inline constexpr std::string_view kSyncCommand = "kestro_core::commands::sync";
inline constexpr std::string_view kVersionsCommand = "kestro_core::commands::versions";

// The command line: its own start-up and logger, then its commands.
inline constexpr std::string_view kCli = "kestro";
inline constexpr std::string_view kCliCredEnv = "kestro::cred_env";
inline constexpr std::string_view kCliLogger = "kestro::logger";
inline constexpr std::string_view kCliAdd = "kestro::commands::add";
inline constexpr std::string_view kCliAuth = "kestro::commands::auth";
inline constexpr std::string_view kCliBuild = "kestro::commands::build";
inline constexpr std::string_view kCliClone = "kestro::commands::clone";
inline constexpr std::string_view kCliEnv = "kestro::commands::env";
inline constexpr std::string_view kCliInfo = "kestro::commands::info";
inline constexpr std::string_view kCliInit = "kestro::commands::init";
inline constexpr std::string_view kCliPublish = "kestro::commands::publish";
inline constexpr std::string_view kCliRemove = "kestro::commands::remove";
inline constexpr std::string_view kCliSources = "kestro::commands::sources";

// The Python bindings.
inline constexpr std::string_view kPy = "kestro_py";
inline constexpr std::string_view kPyErrors = "kestro_py::py_errors";
inline constexpr std::string_view kPyTesting = "kestro_py::testing";

// The tables library. Some of these also serve as an event site's module
// path; the profiling stages' records have the target `kProfiling` and the
// module path `kTablesProfiling`.
inline constexpr std::string_view kTables = "plovik_modeler_py::tables";
inline constexpr std::string_view kTablesChainColumn = "plovik_modeler_py::tables::chain_column";
inline constexpr std::string_view kTablesHierarchicalTableView = "plovik_modeler_py::tables::hierarchical_table_view";
inline constexpr std::string_view kTablesLegacyColumnDefs = "plovik_modeler_py::tables::legacy_column::defs";
inline constexpr std::string_view kTablesMatrixView = "plovik_modeler_py::tables::matrix_view";
inline constexpr std::string_view kTablesProfiling = "plovik_modeler_py::tables::profiling";
inline constexpr std::string_view kTablesSoundness = "plovik_modeler_py::tables::soundness";
inline constexpr std::string_view kTablesTableView = "plovik_modeler_py::tables::table_view";
inline constexpr std::string_view kTablesViewLookup = "plovik_modeler_py::tables::view_lookup";
inline constexpr std::string_view kProfiling = "plovik::profiling";

}  // namespace kestro::log::targets
